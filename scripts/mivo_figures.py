"""The comparable figures of a mivo result document ("schema": "mivo-result/1").

mivo writes every figure of a run once, in the document's "figures" list:
the key columns that name it, its value, unit, which direction is better and,
for a --repeat run, the summary over the rounds. figures(document) reads that
list and nothing else, so that mivo's own exports, two runs (mivo-compare) and
many hosts (mivo-fleet) pair figures by the same key. The key columns, all
strings, empty where a column does not apply (docs/result.schema.json,
$defs/figure, says what each holds):

  kind target cpu_node mode pattern delay mix width lines page_size size
  stride cores cpus round

and figure, the name of the record field the value comes from. Figures of
single --repeat rounds (round not empty) are left out: a repeated run is read
as its summaries, whose value is the median over the rounds and whose
interval is (low, high) with interval_kind "95%" (order statistics) or
"min-max" (fewer than six rounds: the range, no 95 % claim).

A figure is disturbed when other work took more of its measurement's time
than mivo's bound (its record's disturbance); a --repeat summary only when
every round was. Such a figure reads slow for a reason outside the memory.
The share of time lost, "lost_pct", and the host's share, "steal_pct", are
figures of the run, not of the memory: measured() leaves them out of what
the tools pair and judge.

The module is what mivo-plot, mivo-report, mivo-compare and mivo-fleet share:
reading a document and its figures, the names of records and their settings
(KINDS holds one row per record kind), the rounds of a --repeat run as
series and their summaries as the document states them, the verdict of two
figures and the outliers among many hosts.
"""
import collections
import json
import math
import os
import statistics
import tempfile

SCHEMA = "mivo-result/1"

COLUMNS = ("kind", "target", "cpu_node", "mode", "pattern", "delay", "mix", "width", "lines",
           "page_size", "size", "stride", "cores", "cpus", "round", "figure")


# Figures of how the run went rather than of the memory.
RUN_FIGURES = ("lost_pct", "steal_pct")


class Figure(collections.namedtuple("Figure", COLUMNS + ("value", "unit", "better",
                                                          "interval", "interval_kind",
                                                          "disturbed", "resolution"),
                                  defaults=(False, 0))):
    """One figure: the key columns, its value, unit (ns, MB/s or %), which
    direction is better (lower or higher), its interval (low, high) or None,
    how that interval was made ("95%", "min-max" or None), whether it was
    disturbed and, for a percentile of timed samples, the counter's step in ns
    (0 where none is stated)."""

    __slots__ = ()

    @property
    def key(self):
        return tuple(self[:len(COLUMNS)])

    def key_text(self, readable=False):
        """"kind column=value ... figure"; readable writes sizes in KiB, MiB, GiB."""
        named = [f"{column}={size_text(value) if readable and column == 'size' else value}"
                 for column, value in zip(COLUMNS[1:-1], self.key[1:-1]) if value]
        return " ".join([self.kind] + named + [self.figure])


class Unusable(Exception):
    """A file that cannot be read as a mivo result document; the message names it."""


def number(value):
    """value when it is a JSON number; a damaged figure otherwise, which would
    break the arithmetic of the tools that read it."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ValueError(f"figure value {value!r} is no number")
    return value


def flag(value):
    """value when it is a JSON boolean; a damaged figure otherwise."""
    if not isinstance(value, bool):
        raise ValueError(f"figure flag {value!r} is no boolean")
    return value


def figures(document):
    """Every comparable figure of a result document, in the document's order."""
    out = []
    for entry in document["figures"]:
        key = entry["key"]
        if key.get("round"):
            continue
        repeat = entry.get("repeat")
        columns = {column: key.get(column, "") for column in COLUMNS[:-1]}
        out.append(Figure(**columns, figure=entry["figure"], value=number(entry["value"]),
                          unit=entry["unit"], better=entry["better"],
                          interval=(number(repeat["low"]), number(repeat["high"])) if repeat
                          else None,
                          interval_kind=repeat["interval"] if repeat else None,
                          disturbed=flag(entry.get("disturbed", False)),
                          resolution=number(entry.get("resolution_ns", 0))))
    return out


def measured(found):
    """The figures of the memory among found: without the run's own (RUN_FIGURES)."""
    return [f for f in found if f.figure not in RUN_FIGURES]


def by_key(found):
    """{key: figure}, and the figures whose key an earlier one already took."""
    keyed, repeated = {}, []
    for f in found:
        if f.key in keyed:
            repeated.append(f)
        else:
            keyed[f.key] = f
    return keyed, repeated


def read(path):
    """(document, figures) of the file at path; Unusable when it is no mivo
    result document this module understands."""
    try:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
    except OSError as e:
        raise Unusable(f"{path}: cannot read: {e.strerror}") from None
    except UnicodeDecodeError:
        raise Unusable(f"{path}: not a mivo result document (not UTF-8 text)") from None
    except json.JSONDecodeError as e:
        raise Unusable(f"{path}: not valid JSON, truncated or damaged ({e.msg} at line "
                       f"{e.lineno} column {e.colno})") from None
    schema = document.get("schema") if isinstance(document, dict) else None
    if not isinstance(schema, str) or not schema.startswith("mivo-result/"):
        raise Unusable(f"{path}: not a mivo result document (no \"schema\": \"{SCHEMA}\")")
    if schema != SCHEMA:
        raise Unusable(f"{path}: unknown schema version {schema}, this tool reads {SCHEMA}")
    if "figures" not in document:
        raise Unusable(f"{path}: no \"figures\" list: written by an older mivo, whose "
                       "figures are keyed otherwise; measure again with this mivo")
    try:
        return document, figures(document)
    except (KeyError, TypeError, ValueError, AttributeError) as e:
        raise Unusable(f"{path}: damaged mivo result document ({type(e).__name__}: {e})") \
            from None


def write_atomically(path, write):
    """Calls write(file) on a temporary file beside path, then renames it over
    path, so that a reader sees the old file or the whole new one."""
    directory = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=f".{os.path.basename(path)}.")
    try:
        with os.fdopen(handle, "w", encoding="utf-8", newline="") as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        # mkstemp's file is private; the result is an ordinary file under the umask.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


# --- names of records and their settings ---------------------------------------

def target_name(target):
    kind = target["kind"]
    name = f"memory #{target['index']}"
    if kind == "node":
        return f"{name} (node {target['node']})"
    if kind in ("devdax", "pmem"):
        return f"{name} ({target['path']})"
    if kind == "devmem":
        return f"{name} (0x{target['base_addr']:x})"
    if kind == "interleave":
        weights = ",".join(f"{w['node']}:{w['weight']}" for w in target["weights"])
        return f"{name} (interleave {weights})"
    return f"{name} (system placement)"


def mix_name(mix):
    text = ""
    if mix["read"]:
        text += f"{mix['read']}R"
    if mix["write"]:
        text += f"{mix['write']}W" + (" non-temporal" if mix["non_temporal"] else "")
    return text or "none"


def page_size_of(record):
    """The page size a record's buffers were laid out with: its own field, its
    placement's, else the system's default (a record without either was
    mapped as the kernel maps any buffer)."""
    if record.get("page_size"):
        return record["page_size"]
    placement = record.get("placement") or {}
    return placement.get("page_size") or "default"


def lines_text(record):
    return "partial lines" if record.get("partial", True) else "full lines"


def settings_text(record):
    """Every setting that moves a traffic record's figures, so that two series
    of one plot never read alike: mix, kernel width, lines, pages, target."""
    return (f"{mix_name(record['mix'])}, {record.get('width_bits', 128)}-bit, "
            f"{lines_text(record)}, pages {page_size_of(record)}, "
            f"{target_name(record['target'])}")


def bandwidth_label(m):
    """A bandwidth record's settings and its load cores: a scaling run holds
    one record per core count, alike in everything else."""
    cores = len(m.get("worker_cpus") or [])
    return settings_text(m) + (f", {cores} load core{'s' if cores != 1 else ''}" if cores else "")


def latency_label(m):
    return (f"{m['mode'].capitalize()} latency ({m['pattern']}), {target_name(m['target'])}, "
            f"processor {m['cpu']}, stride {m['stride_bytes']} B, pages {page_size_of(m)}")


def sweep_label(m):
    return (f"{m['mode']} sweep, {target_name(m['target'])}, processor {m['cpu']}, "
            f"stride {m['stride_bytes']} B, pages {m['page_size']}")


def traffic_label(m):
    return f"{settings_text(m)}, {m['kind']}"


def bandwidth_sweep_label(m):
    cores = m["cores"]
    return f"{settings_text(m)}, {cores} load core{'' if cores == 1 else 's'}"


def interleave_label(m):
    return (f"{m['node_a']},{m['node_b']} {mix_name(m['mix'])} {m.get('width_bits', 128)}-bit "
            f"{lines_text(m)} {page_size_of(m)}")


def c2c_label(m):
    # Every core-to-core record is drawn alone, its round named.
    return None


def record_name(record):
    """"latency of memory #0 (burst, random)": what the figure list calls a record."""
    text = record.get("kind", "").replace("_", " ")
    target = record.get("target")
    if isinstance(target, dict) and "index" in target:
        text += " of memory #" + str(target["index"])
    details = [str(record[k]) for k in ("mode", "pattern") if record.get(k)]
    return text + (f" ({', '.join(details)})" if details else "")


# One row per record kind: title the words a page heads it with, label the
# settings that tell two series of it apart (None: each record stands alone),
# headline the figures a summary of the run shows first.
Kind = collections.namedtuple("Kind", "title label headline")

KINDS = {
    "latency": Kind("latency", latency_label, ("average_ns", "median_ns", "p99_ns")),
    "bandwidth": Kind("bandwidth", bandwidth_label, ("average_mbps",)),
    "protocol_analyzer": Kind("protocol analyzer", settings_text, ("sum_mbps",)),
    "loaded_latency": Kind("loaded latency", settings_text, ("max_bandwidth_mbps",)),
    "sweep": Kind("latency sweep", sweep_label, ()),
    "bandwidth_sweep": Kind("bandwidth sweep", bandwidth_sweep_label, ()),
    "c2c": Kind("core-to-core handoff", c2c_label, ()),
    "scaling": Kind("bandwidth scaling", traffic_label, ()),
    "interleave_sweep": Kind("interleave sweep", interleave_label, ()),
    "matrix": Kind("matrix", None, ()),
}


# The share of the highest figure that a scaling record's saturation_cores
# reaches first (the fewest cores that do); plots draw its level.
SATURATION_SHARE = 0.95


def kind_of(name):
    """The row of a record kind; a kind this module does not know yet reads as
    its own name, its records apart."""
    return KINDS.get(name) or Kind(name.replace("_", " "), None, ())


def disturbed(record):
    """Whether other work took more of the record's measuring time than mivo's bound."""
    d = record.get("disturbance")
    return isinstance(d, dict) and bool(d.get("disturbed"))


# --- numbers for readers ---------------------------------------------------------

def value_text(value, unit="", resolution=0):
    """A figure as a reader takes it in: two decimals below 1,000 (so that a
    column of figures keeps its decimal point), whole numbers with a
    thousands separator from there, and its unit; a percentile below its
    counter step (resolution, past a nanosecond) as "<N", never a bare 0."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return "" if value is None else str(value)
    if resolution and resolution > 1 and value < resolution:
        return f"<{round(resolution)} {unit}".strip()
    if isinstance(value, int) and not unit:
        return f"{value:,}"
    magnitude = abs(value)
    text = f"{value:,.0f}" if magnitude >= 1000 else f"{value:.2f}"
    return f"{text} {unit}".strip()


def size_text(size):
    """Bytes as 4 KiB, 1.5 MiB, 2 GiB; a text that is no number stays as it is."""
    try:
        size = int(size)
    except (TypeError, ValueError):
        return str(size)
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale:
            return f"{size / scale:.4g} {unit}"
    return f"{size} B"


def processor_text(cpu):
    """The processor of a document's host: its model name where the document
    has one, else what CPUID's numbers say."""
    if cpu.get("model_name"):
        return cpu["model_name"]
    numbers = [f"{name} {cpu[field]}" for field, name in (("model", "model"),
                                                          ("stepping", "stepping"))
               if field in cpu]
    return " ".join([str(cpu.get("vendor", "unknown vendor"))] + numbers)


def host_keys(documents):
    """The host of each (path, document): its host name, or for a document
    without one a key of its own."""
    return [(d.get("host") or {}).get("hostname") or f"\0{path}" for path, d in documents]


def host_count(documents):
    """How many hosts a list of (path, document) holds, counted by host name
    (four documents of one host are one host); a document without a name is
    a host of its own."""
    return len(set(host_keys(documents)))


# --- the rounds of a --repeat run ------------------------------------------------

# A series of a repeated run: label the settings it was measured with, rounds
# its records as (round, record) in round order; a run without --repeat has
# one record under round None.
Series = collections.namedtuple("Series", "label rounds")


def series_of(records, label):
    """The rounds of each label(record), in order of first appearance; a
    record of no round is a series of its own, whatever its label."""
    grouped = {}
    for i, m in enumerate(records):
        key = (label(m), None if m.get("round") else i)
        grouped.setdefault(key, []).append((m.get("round"), m))
    return [Series(name, sorted(rounds, key=lambda pair: pair[0] or 0))
            for (name, _), rounds in grouped.items()]


def repeated(series):
    return len(series.rounds) > 1 or series.rounds[0][0] is not None


def rounds_text(series):
    numbers = [r for r, _ in series.rounds if r is not None]
    if not numbers:
        return ""
    if numbers == list(range(numbers[0], numbers[-1] + 1)) and len(numbers) > 2:
        return f"rounds {numbers[0]} to {numbers[-1]}"
    return ("round " if len(numbers) == 1 else "rounds ") + ", ".join(map(str, numbers))


def last_round(document):
    """The round an interrupted --repeat run stopped in: as the document states
    it, else (an older document) the highest any record or figure names; None
    without rounds."""
    if isinstance(document.get("stopped_in_round"), int):
        return document["stopped_in_round"]
    rounds = [m.get("round") for m in document.get("measurements") or []]
    rounds += [(f.get("key") or {}).get("round") for f in document.get("figures") or []]
    numbers = [int(r) for r in rounds if r not in (None, "") and str(r).isdigit()]
    return max(numbers) if numbers else None


# The summary of one figure over the rounds: value the median the document
# states, interval (low, high) and its kind, rounds taken over, disturbed.
Summary = collections.namedtuple("Summary", "value interval interval_kind rounds disturbed")


class Summaries:
    """The summaries over --repeat rounds that a document's figure list holds.

    A record does not name its figures' keys; the figure a round's record
    measured is found among that round's figures by its name, the key
    columns given and its value, and its summary is the figure of the same
    key with no round."""

    def __init__(self, document):
        self._summary, self._rounds = {}, collections.defaultdict(list)
        for entry in document.get("figures") or []:
            key = entry["key"]
            bare = (tuple(sorted((c, v) for c, v in key.items() if c != "round")),
                    entry["figure"])
            if key.get("round"):
                self._rounds[(str(key["round"]), entry["figure"])].append((bare, entry))
            else:
                self._summary[bare] = entry

    def of(self, record, figure, value, **columns):
        """The Summary of the figure record measured as value, or None where the
        document holds none (a record of no round, a document without figures)."""
        if record.get("round") is None or value is None:
            return None
        columns.setdefault("kind", record.get("kind"))
        for bare, entry in self._rounds.get((str(record["round"]), figure), ()):
            if entry["value"] == value and all(entry["key"].get(c) == str(v)
                                               for c, v in columns.items()):
                found = self._summary.get(bare)
                if found is None:
                    return None
                repeat = found.get("repeat") or {}
                interval = ((repeat["low"], repeat["high"]) if "low" in repeat else None)
                return Summary(found["value"], interval, repeat.get("interval"),
                               repeat.get("rounds"), bool(found.get("disturbed")))
        return None

    def value(self, record, figure, value, **columns):
        found = self.of(record, figure, value, **columns)
        return None if found is None else found.value

    def across(self, series, figure, points):
        """{point: Summary} of the figure over a series' rounds; points(record)
        yields (point, value, key columns) of each point a record measured,
        and the first round that has a point finds its summary (a round cut
        short lacks the last points)."""
        found = {}
        for _, record in series.rounds:
            for point, value, columns in points(record):
                if point not in found:
                    summary = self.of(record, figure, value, **columns)
                    if summary is not None:
                        found[point] = summary
        return found


# --- two runs ----------------------------------------------------------------

def parse_tolerance(value):
    """5, 5% or 2.5 % as a number of per cent; None when it is none."""
    try:
        number = float(value.strip().removesuffix("%").strip())
    except ValueError:
        return None
    return number if math.isfinite(number) and number >= 0 else None


# Run conditions whose difference changes what memory measures.
CONDITIONS = ("boost", "thp_enabled", "thp_defrag", "smt", "numa_balancing", "mitigations")
# Load averages per processor this far apart (runnable tasks per processor)
# mean one run shared its processors and the other did not.
LOAD_PER_CPU = 0.25


def machine_differences(base, new, names):
    """One line per difference between the machines and run conditions of two
    documents, names the two files."""
    found = []

    def differ(what, a, b):
        if a != b:
            a, b = ("not recorded" if v is None else v for v in (a, b))
            found.append(f"{what} differs: {a} in {names[0]}, {b} in {names[1]}")

    hosts = [d.get("host") or {} for d in (base, new)]
    cpus = [h.get("cpu") or {} for h in hosts]
    for field in ("vendor", "model", "stepping"):
        differ(f"processor {field}", cpus[0].get(field), cpus[1].get(field))
    nodes = [{n["id"]: n.get("memory_bytes") for n in (d.get("topology") or {}).get("nodes") or []}
             for d in (base, new)]
    differ("node count", len(nodes[0]), len(nodes[1]))
    for node in sorted(nodes[0].keys() & nodes[1].keys()):
        differ(f"memory of node {node} (bytes)", nodes[0][node], nodes[1][node])
    differ("kernel", hosts[0].get("kernel_release"), hosts[1].get("kernel_release"))

    starts = [(h.get("conditions") or {}).get("start") for h in hosts]
    if (starts[0] is None) != (starts[1] is None):
        found.append(f"only {names[starts[0] is None]} records the run conditions; "
                     "they are not compared")
    elif starts[0] is not None:
        governors = [",".join(sorted({g.get("governor") for g in (s.get("governors") or {})
                                      .values()} - {None})) or "none" for s in starts]
        differ("frequency governors", *governors)
        for field in CONDITIONS:
            differ(field, starts[0].get(field), starts[1].get(field))
        loads = [load_per_cpu(s, d) for s, d in zip(starts, (base, new))]
        if None not in loads and abs(loads[0] - loads[1]) > LOAD_PER_CPU:
            found.append(f"load average per processor differs: {loads[0]:.2f} in {names[0]}, "
                         f"{loads[1]:.2f} in {names[1]}")
    return found


def load_per_cpu(conditions, document):
    """The load average at the start over the online processors; None when unknown."""
    load = conditions.get("load_average")
    cpus = sum(len(n.get("cpus") or []) for n in (document.get("topology") or {}).get("nodes")
               or [] if n.get("online", True))
    return load / cpus if isinstance(load, (int, float)) and cpus else None


def near_misses(only_base, only_new):
    """One line per setting that alone keeps figures of the two documents
    apart: the column, its values on each side and how many figures."""
    found = collections.Counter()
    index = collections.defaultdict(list)
    for f in only_new:
        for c in range(len(COLUMNS) - 1):
            index[(c, f.key[:c] + f.key[c + 1:])].append(f)
    for a in only_base:
        for c in range(len(COLUMNS) - 1):
            for b in index.get((c, a.key[:c] + a.key[c + 1:]), ()):
                found[(COLUMNS[c], a.key[c], b.key[c])] += 1
    return [(column, a, b, count) for (column, a, b), count in found.items()]


def verdict(base, new, tolerance):
    """(change in per cent or None, verdict, what decided it) of a pair of figures."""
    change = (new.value - base.value) / abs(base.value) * 100 if base.value else None
    if base.disturbed or new.disturbed:
        side = "both" if base.disturbed and new.disturbed else "base" if base.disturbed else "new"
        return change, "disturbed", f"disturbed in {side}"
    # Positive gain: the figure moved in its good direction.
    gain = new.value - base.value if base.better == "higher" else base.value - new.value
    relative = gain / abs(base.value) * 100 if base.value else math.copysign(math.inf, gain)
    if gain == 0 or abs(relative) <= tolerance:
        return change, "same", "tolerance"
    # A counter that advances in steps reads a value anywhere within one step
    # as either end of it: a change of a step or less is no change it saw.
    if abs(gain) <= max(base.resolution, new.resolution):
        return change, "same", "resolution"
    word = "better" if relative > 0 else "worse"
    if not (base.interval or new.interval):
        return change, word, "tolerance"
    # The range of a few rounds makes no 95 % claim: nothing can be told from it.
    if "min-max" in (base.interval_kind, new.interval_kind):
        return change, "inconclusive", "min-max intervals"
    if not (base.interval and new.interval):
        # One side measured in rounds: a single figure inside their interval
        # is one those rounds could have given.
        (low, high), other = (base.interval, new) if base.interval else (new.interval, base)
        if low <= other.value <= high:
            return change, "inconclusive", "inside the other's interval"
        return change, word, "95% interval"
    (low_a, high_a), (low_b, high_b) = base.interval, new.interval
    if low_a <= high_b and low_b <= high_a:
        return change, "inconclusive", "overlapping intervals"
    return change, word, "95% intervals"


def pair(base_figures, new_figures, tolerance):
    """([(base, new, change, verdict, decided by), ...] of the figures both
    documents measured, in base's order; the figures only base has; only new has."""
    base_keyed = by_key(measured(base_figures))[0]
    new_keyed = by_key(measured(new_figures))[0]
    rows = []
    for key, a in base_keyed.items():
        b = new_keyed.get(key)
        if b is not None:
            rows.append((a, b) + verdict(a, b, tolerance))
    only_base = [f for k, f in base_keyed.items() if k not in new_keyed]
    only_new = [f for k, f in new_keyed.items() if k not in base_keyed]
    return rows, only_base, only_new


def first_difference(base_figures, new_figures):
    """Where two documents with no figure in common part: (the first figure of
    base, the figure of new nearest to it, [(column, base value, new value),
    ...] of the key columns they differ in); None when either has no figure."""
    if not base_figures or not new_figures:
        return None
    first = base_figures[0]
    # The same kind and figure name first, then the fewest differing columns.
    nearest = min(new_figures, key=lambda f: (f.kind != first.kind, f.figure != first.figure,
                                              sum(a != b for a, b in zip(f.key, first.key))))
    columns = [(c, a, b) for c, a, b in zip(COLUMNS, first.key, nearest.key) if a != b]
    return first, nearest, columns


def lost_text(new, only_base, names):
    """What a CI gate must not pass: the new run stopped early or measured
    fewer figures than base; None when it did neither."""
    reasons = []
    if new.get("complete") is False:
        reasons.append(f"{names[1]} is from an interrupted run (\"complete\": false)")
    if only_base:
        reasons.append(f"{len(only_base)} {'figure' if len(only_base) == 1 else 'figures'} of "
                       f"{names[0]} {'is' if len(only_base) == 1 else 'are'} missing from it")
    return "incomplete: " + "; ".join(reasons) if reasons else None


def no_common_text(base_figures, new_figures, names):
    """Why two documents pair no figure: one holds none, or where the first
    figure of base and its nearest in new part."""
    base_figures = measured(base_figures)
    new_figures = measured(new_figures)
    for path, found in zip(names, (base_figures, new_figures)):
        if not found:
            return f"no figure in common: {path} holds no figure"
    first, nearest, columns = first_difference(base_figures, new_figures)
    parts = ", ".join(f"{column} ({a or '(none)'} in {names[0]}, {b or '(none)'} in {names[1]})"
                      for column, a, b in columns)
    return (f"no figure in common: the first figure of {names[0]}, {first.key_text()}, and the "
            f"nearest of {names[1]}, {nearest.key_text()}, differ in {parts}")


def figure_text(f):
    """The value of Figure f with its unit, as mivo-compare prints it; a percentile below a counter step past a
    nanosecond as "<N", as mivo prints it, never a bare 0."""
    if f.resolution > 1 and f.value < f.resolution:
        return f"<{round(f.resolution)} {f.unit}"
    return f"{f.value:.2f} {f.unit}"


def change_text(change):
    return "n/a" if change is None else f"{change:+.1f} %"


# --- many hosts ----------------------------------------------------------------

MADS = 3
# With no spread at all every difference is infinitely many MADs; only a
# difference that matters for memory figures counts then.
FLAT_PERCENT = 5

# A host far from the others in one figure: deviation in MADs, None where the
# MAD is 0 (then percent tells how far it is).
Outlier = collections.namedtuple("Outlier", "host value deviation percent")


def outliers(values):
    """(median, MAD, [Outlier, ...]) of {host: value}, outliers in the order given."""
    median = statistics.median(values.values())
    mad = statistics.median(abs(v - median) for v in values.values())
    found = []
    for host, value in values.items():
        distance = value - median
        percent = distance / abs(median) * 100 if median else None
        if mad > 0:
            if abs(distance) > MADS * mad:
                found.append(Outlier(host, value, distance / mad, percent))
        elif distance and (percent is None or abs(percent) > FLAT_PERCENT):
            found.append(Outlier(host, value, None, percent))
    return median, mad, found


def host_names(documents):
    """A name per document: its hostname, with the file added where two share one."""
    names = [(d.get("host") or {}).get("hostname") or os.path.basename(path)
             for path, d in documents]
    count = collections.Counter(names)
    return [f"{name} ({path})" if count[name] > 1 else name
            for name, (path, _) in zip(names, documents)]


def survey(hosts, keyed):
    """Every key in the order the hosts first name it; per key (key, a figure
    of it, how many undisturbed hosts have it, {host: value} of the disturbed
    ones, median, MAD, outliers); and the set of (host, key) that stand out.
    keyed holds each host's {key: figure}."""
    order = list(dict.fromkeys(key for figures in keyed for key in figures))
    report = []
    for key in order:
        # A disturbed figure reads slow for its host's other work: it would
        # move the median and stand out for nothing the memory did.
        values = {host: figures[key].value for host, figures in zip(hosts, keyed)
                  if key in figures and not figures[key].disturbed}
        disturbed = {host: figures[key].value for host, figures in zip(hosts, keyed)
                     if key in figures and figures[key].disturbed}
        sample = next(figures[key] for figures in keyed if key in figures)
        judged = outliers(values) if values else (None, None, [])
        report.append((key, sample, len(values), disturbed) + judged)
    flagged = {(o.host, key) for key, *_, found in report for o in found}
    return order, report, flagged


def deviation_text(outlier):
    if outlier.deviation is not None:
        return f"{outlier.deviation:+.1f} MADs"
    return "MAD 0, " + ("from 0" if outlier.percent is None else f"{outlier.percent:+.1f} %")


def figure_counts(per_host):
    """"node-07 (8 figures), node-02 (1 figure)" of a Counter of hosts."""
    return ", ".join(f"{host} ({count} figure{'' if count == 1 else 's'})"
                     for host, count in per_host.most_common())
