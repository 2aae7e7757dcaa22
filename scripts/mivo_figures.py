"""The comparable figures of a mivo result document ("schema": "mivo-result/1").

figures(document) turns every record into flat figures, each named by the
same key in every document, so that two runs (mivo-compare) or many hosts
(mivo-fleet) can be paired figure by figure. The key columns, all strings,
empty where a column does not apply:

  kind       record kind: latency, bandwidth, loaded_latency, sweep, c2c,
             scaling, interleave_sweep, or matrix for a cell of --matrix
  target     memory target: the node number, system, devdax:PATH, pmem:PATH,
             devmem:0xADDR or interleave:NODE*WEIGHT+... (--interleave, in the
             order given); a matrix cell's memory node; an interleave sweep's
             ratio as interleave:A*PERCENT+B*PERCENT
  cpu_node   node of the measuring processor; for bandwidth and scaling the
             nodes of the load processors joined by "+"; a matrix row's node
  mix        read:write ratio of the traffic, "n" appended for non-temporal
             writes (2:1n)
  mode       how a latency was chased: burst-sequential, delayed-2000ns-random
             (with the pause between loads); sweep burst or delayed-2000ns;
             matrix burst-random or delayed; bandwidth and loaded latency
             partial (16-byte moves) or full (64-byte, -F)
  delay      injection delay of the load traffic: a loaded-latency point's,
             or -D of a latency measured under load
  page_size  page size of the buffers (--page-size; "default" without it)
  width      vector width of the load kernels in bits
  size       working-set bytes of a sweep point
  cores      load cores of a scaling row
  cpus       the two processors of a core-to-core pair, lower first (0+2)
  figure     name of the record field the value comes from

A record measured with --repeat carries "repeat": {"stats": {FIELD: {"ci_low",
"ci_high", ...}}}; the 95 % interval of a figure read from top-level FIELD is
(ci_low, ci_high), None otherwise. Records of other kinds (protocol_analyzer)
hold no figure to compare.
"""
import collections
import json
import os
import tempfile

SCHEMA = "mivo-result/1"

COLUMNS = ("kind", "target", "cpu_node", "mix", "mode", "delay", "page_size", "width", "size",
           "cores", "cpus", "figure")


class Figure(collections.namedtuple("Figure", COLUMNS + ("value", "unit", "better",
                                                          "interval"))):
    """One figure: the key columns, its value, unit (ns or MB/s), which
    direction is better (lower or higher) and its interval (low, high) or None."""

    __slots__ = ()

    @property
    def key(self):
        return tuple(self[:len(COLUMNS)])

    def key_text(self):
        named = [f"{column}={value}" for column, value in zip(COLUMNS[1:-1], self.key[1:-1])
                 if value]
        return " ".join([self.kind] + named + [self.figure])


class Unusable(Exception):
    """A file that cannot be read as a mivo result document; the message names it."""


def text(number):
    """A number as key text: 400 rather than 400.0."""
    if isinstance(number, float) and number.is_integer():
        number = int(number)
    return str(number)


def target_text(target):
    kind = target["kind"]
    if kind == "node":
        return text(target["node"])
    if kind in ("devdax", "pmem"):
        return f"{kind}:{target['path']}"
    if kind == "devmem":
        return f"devmem:0x{target['base_addr']:x}"
    if kind == "interleave":
        return "interleave:" + "+".join(f"{w['node']}*{w['weight']}" for w in target["weights"])
    return kind


def mix_text(mix):
    return f"{mix['read']}:{mix['write']}" + ("n" if mix["non_temporal"] else "")


def chase_mode(record):
    mode = record["mode"]
    if mode == "delayed" and "delay_ns" in record:
        mode += f"-{record['delay_ns']}ns"
    return mode


def page_size(record):
    return (record.get("placement") or {}).get("page_size", "")


def interval(record, field):
    stats = ((record.get("repeat") or {}).get("stats") or {}).get(field) or {}
    low, high = stats.get("ci_low"), stats.get("ci_high")
    if isinstance(low, (int, float)) and isinstance(high, (int, float)):
        return (low, high)
    return None


def unit_of(field):
    if field.endswith("_ns"):
        return "ns", "lower"
    return "MB/s", "higher"


def figures(document):
    """Every comparable figure of a result document, in the document's order."""
    node_of = {}
    for node in (document.get("topology") or {}).get("nodes") or []:
        for cpu in node["cpus"]:
            node_of[cpu] = node["id"]

    def nodes_of(cpus):
        return "+".join(text(n) for n in sorted({node_of[c] for c in cpus if c in node_of}))

    out = []

    def add(record, field, value, **key):
        if value is None:
            return
        unit, better = unit_of(field)
        columns = {column: "" for column in COLUMNS}
        columns.update({column: text(v) for column, v in key.items()}, figure=field)
        out.append(Figure(**columns, value=value, unit=unit, better=better,
                          interval=interval(record, field)))

    for r in document["measurements"]:
        kind = r["kind"]
        if kind == "latency":
            key = dict(kind=kind, target=target_text(r["target"]), cpu_node=r["cpu_node"],
                       mode=f"{chase_mode(r)}-{r['pattern']}", delay=r.get("load_delay", ""),
                       page_size=page_size(r))
            for field in ("average_ns", "median_ns", "p99_ns", "p999_ns"):
                add(r, field, r[field], **key)
        elif kind == "bandwidth":
            add(r, "average_mbps", r["average_mbps"], kind=kind, target=target_text(r["target"]),
                cpu_node=nodes_of(r["worker_cpus"]), mix=mix_text(r["mix"]),
                mode="partial" if r["partial"] else "full", page_size=page_size(r),
                width=r["width_bits"])
        elif kind == "loaded_latency":
            key = dict(kind=kind, target=target_text(r["target"]), cpu_node=r["latency_node"],
                       mix=mix_text(r["mix"]), mode="partial" if r["partial"] else "full",
                       page_size=page_size(r), width=r["width_bits"])
            add(r, "max_bandwidth_mbps", r["max_bandwidth_mbps"], **key)
            for p in r["curve"]:
                add(r, "latency_ns", p["latency_ns"], delay=p["delay"], **key)
                add(r, "bandwidth_mbps", p["bandwidth_mbps"], delay=p["delay"], **key)
        elif kind == "sweep":
            key = dict(kind=kind, target=target_text(r["target"]), cpu_node=r["cpu_node"],
                       mode=chase_mode(r), page_size=r["page_size"])
            for p in r["points"]:
                add(r, "average_ns", p["average_ns"], size=p["bytes"], **key)
                add(r, "median_ns", p["median_ns"], size=p["bytes"], **key)
        elif kind == "c2c":
            for p in r["pairs"]:
                a, b = sorted(p["cpus"])
                add(r, "median_ns", p["median_ns"], kind=kind, cpus=f"{a}+{b}")
        elif kind == "interleave_sweep":
            for row in r["rows"]:
                key = dict(kind=kind, mix=mix_text(r["mix"]),
                           target=f"interleave:{r['node_a']}*{row['percent_a']}"
                                  f"+{r['node_b']}*{row['percent_b']}")
                add(r, "bandwidth_mbps", row["bandwidth_mbps"], **key)
                add(r, "latency_ns", row["latency_ns"], **key)
        elif kind == "scaling":
            for row in r["rows"]:
                add(r, "mbps", row["mbps"], kind=kind, target=target_text(r["target"]),
                    cpu_node=nodes_of(row["cpus"]), mix=mix_text(r["mix"]), cores=row["cores"])

    for m in document.get("matrices") or []:
        field = "average_ns" if m["unit"] == "ns" else "average_mbps"
        mode = m["figure"].replace("average latency", "").replace("average bandwidth", "")
        for cpu_node, row in zip(m["cpu_nodes"], m["cells"]):
            for mem_node, value in zip(m["mem_nodes"], row):
                add(m, field, value, kind="matrix", target=mem_node, cpu_node=cpu_node,
                    mode="-".join(mode.split()))
    return out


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
