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
The share of time lost, "lost_pct", is a figure of the run, not of the
memory: measured() leaves it out of what the tools pair and judge.
"""
import collections
import json
import os
import tempfile

SCHEMA = "mivo-result/1"

COLUMNS = ("kind", "target", "cpu_node", "mode", "pattern", "delay", "mix", "width", "lines",
           "page_size", "size", "stride", "cores", "cpus", "round", "figure")


# Figures of how the run went rather than of the memory.
RUN_FIGURES = ("lost_pct",)


class Figure(collections.namedtuple("Figure", COLUMNS + ("value", "unit", "better",
                                                          "interval", "interval_kind",
                                                          "disturbed"), defaults=(False,))):
    """One figure: the key columns, its value, unit (ns, MB/s or %), which
    direction is better (lower or higher), its interval (low, high) or None,
    how that interval was made ("95%", "min-max" or None) and whether it was
    disturbed."""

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
                          disturbed=flag(entry.get("disturbed", False))))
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
