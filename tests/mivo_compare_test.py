#!/usr/bin/python3
"""mivo-compare on documents built from one small recorded document with a
figure of every kind: the key of each figure as mivo's figure list gives it,
verdicts against the tolerance or the intervals of repeated rounds, figures
only one side has and the one setting that keeps them apart, warnings where
the machines differ, and the refusal of unusable input."""
import copy
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import unittest

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "scripts")
COMPARE = os.path.join(SCRIPTS, "mivo-compare")
FIXTURE = os.path.join(HERE, "testdata", "result_every_kind.json")
SCHEMAS = os.path.join(HERE, "..", "docs")

sys.path.insert(0, SCRIPTS)
import mivo_figures  # noqa: E402

with open(FIXTURE) as f:
    BASE = json.load(f)
with open(os.path.join(SCHEMAS, "compare.schema.json")) as f:
    COMPARE_SCHEMA = json.load(f)

FIGURES = len(BASE["figures"])
DELAYED = dict(kind="latency", mode="delayed-2000ns")
BURST = dict(kind="latency", mode="burst")


def document():
    return copy.deepcopy(BASE)


def entries(doc, figure=None, **key):
    """The entries of doc's figure list whose key columns hold the values
    given, of the figure named where one is."""
    return [e for e in doc["figures"] if figure in (None, e["figure"])
            and all(e["key"][column] == value for column, value in key.items())]


def entry(doc, figure, **key):
    """The one figure (a single run's or a summary over rounds) named."""
    found, = entries(doc, figure, **dict(key, round=""))
    return found


def scale(doc, factor, figure=None, **key):
    """doc with the figures named by key times factor, rounds, medians and
    intervals alike; returns doc."""
    for e in entries(doc, figure, **key):
        e["value"] *= factor
        for bound in ("low", "high", "min", "max"):
            if "repeat" in e:
                e["repeat"][bound] *= factor
    return doc


def summarise(e, value, low, high, rounds):
    """e as the summary over rounds whose interval is low..high."""
    e["value"] = value
    e["repeat"] = {"rounds": rounds, "low": low, "high": high,
                   "interval": "95%" if rounds >= 6 else "min-max", "min": low, "max": high}


def repeated(doc, factors):
    """doc as mivo --repeat writes it for fewer than six rounds: round r
    measured every figure times factors[r - 1]; each round's figures, then
    one summary per figure with the median and the min..max of the rounds."""
    assert len(factors) < 6
    single = doc["figures"]
    doc["figures"] = []
    for r, factor in enumerate(factors, 1):
        for e in single:
            doc["figures"].append(dict(copy.deepcopy(e), value=e["value"] * factor))
            doc["figures"][-1]["key"]["round"] = str(r)
    for e in single:
        values = [e["value"] * factor for factor in factors]
        summarise(e, statistics.median(values), min(values), max(values), len(factors))
        doc["figures"].append(e)
    return doc


def disturb(doc, figure=None, **key):
    """doc with the figures named by key marked disturbed, as mivo marks every
    figure of a record that lost more of its time than the bound; returns doc."""
    for e in entries(doc, figure, **key):
        e["disturbed"] = True
    return doc


def with_lost_time(doc, percent):
    """doc with the share of time its latency records lost, as mivo lists it
    beside their figures; returns doc."""
    for mode in ("burst", "delayed-2000ns"):
        e = copy.deepcopy(entry(doc, "average_ns", kind="latency", mode=mode))
        e.update(figure="lost_pct", value=percent, unit="%", better="lower")
        doc["figures"].append(e)
    return doc


def columns(figure):
    """The key columns that apply to a figure."""
    return {c: v for c, v in zip(mivo_figures.COLUMNS, figure.key) if v}


class Figures(unittest.TestCase):
    """The key, value and direction of every kind of figure as mivo_figures
    reads them from the document's figure list: the columns are what pairs
    figures across documents and hosts."""

    def test_the_fixture_is_a_result_document(self):
        with open(os.path.join(SCHEMAS, "result.schema.json")) as f:
            jsonschema.Draft202012Validator(json.load(f)).validate(BASE)

    def test_each_kind_of_record(self):
        found = mivo_figures.figures(document())
        keyed, repeated_keys = mivo_figures.by_key(found)
        self.assertEqual((len(found), repeated_keys), (35, []))
        got = [(columns(f), f.value, f.unit, f.better) for f in found]
        chase = dict(size="2147483648", stride="64")
        # (columns, value, unit, better)
        cases = (
            (dict(kind="latency", target="1", cpu_node="0", mode="delayed-2000ns",
                  pattern="sequential", page_size="default", **chase, figure="average_ns"),
             140.5, "ns", "lower"),
            # No placement in the record: no page size.
            (dict(kind="latency", target="1", cpu_node="0", mode="burst", pattern="sequential",
                  **chase, figure="p999_ns"), 260, "ns", "lower"),
            (dict(kind="bandwidth", target="1", cpu_node="0", mix="2:1n", width="128",
                  lines="partial", cores="2", figure="average_mbps"), 20050.0, "MB/s", "higher"),
            (dict(kind="loaded_latency", target="1", cpu_node="0", pattern="sequential", mix="1:0",
                  width="256", lines="partial", **chase, cores="2", figure="max_bandwidth_mbps"),
             30000.0, "MB/s", "higher"),
            (dict(kind="loaded_latency", target="1", cpu_node="0", pattern="sequential",
                  delay="2000", mix="1:0", width="256", lines="partial", **chase, cores="2",
                  figure="latency_ns"), 150.0, "ns", "lower"),
            (dict(kind="loaded_latency", target="1", cpu_node="0", pattern="sequential", delay="0",
                  mix="1:0", width="256", lines="partial", **chase, cores="2",
                  figure="bandwidth_mbps"), 30000.0, "MB/s", "higher"),
            (dict(kind="sweep", target="system", cpu_node="0", mode="burst", page_size="2m",
                  size="268435456", stride="64", figure="median_ns"), 108, "ns", "lower"),
            # The pair is recorded as [2, 0].
            (dict(kind="c2c", cpus="0+2", figure="median_ns"), 130.0, "ns", "lower"),
            (dict(kind="scaling", target="0", cpu_node="0+1", mix="1:0", width="256",
                  lines="partial", page_size="2m", cores="3", figure="mbps"),
             26000.0, "MB/s", "higher"),
            (dict(kind="interleave_sweep", target="interleave:0*70+2*30", mix="1:0", width="128",
                  lines="partial", page_size="default", figure="latency_ns"),
             150.25, "ns", "lower"),
            (dict(kind="protocol_analyzer", target="1", cpu_node="1", mix="1:1", width="128",
                  lines="full", cores="2", figure="sum_mbps"), 10100.0, "MB/s", "higher"),
            (dict(kind="matrix", target="1", cpu_node="0", mode="burst-random",
                  figure="average_ns"), 140.0, "ns", "lower"),
            (dict(kind="matrix", target="2", cpu_node="1", mode="burst-random",
                  figure="average_ns"), 310.0, "ns", "lower"),
        )
        for case in cases:
            self.assertIn(case, got)
        # The matrix cell nothing was measured in is no figure.
        self.assertNotIn(dict(kind="matrix", target="0", cpu_node="1", mode="burst-random",
                              figure="average_ns"), [g[0] for g in got])

    def test_the_figures_are_those_mivo_exports(self):
        # mivo --csv writes the same rows for this document (tests/FigureList_test.cc).
        def number(v):
            if isinstance(v, float) and v.is_integer():
                return str(int(v))
            return str(v) if isinstance(v, int) else repr(v)

        def field(text):
            return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"\n\r') \
                else text
        rows = [",".join(mivo_figures.COLUMNS) + ",value,unit,low,high,interval,disturbed,"
                "resolution_ns"]
        rows += [",".join(field(c) for c in f.key) + f",{number(f.value)},{f.unit},,,,"
                 + ("true" if f.disturbed else "false") + ","
                 + (number(f.resolution) if f.resolution else "")
                 for f in mivo_figures.figures(document())]
        with open(os.path.join(HERE, "testdata", "result_every_kind.csv")) as f:
            self.assertEqual("\n".join(rows) + "\n", f.read())

    def test_each_key_column_is_read_into_its_own_place(self):
        # The columns as the result schema names them, not as the module lists them.
        with open(os.path.join(SCHEMAS, "result.schema.json")) as f:
            schema_columns = json.load(f)["$defs"]["figure"]["properties"]["key"]["required"]
        self.assertEqual(tuple(schema_columns) + ("figure",), mivo_figures.COLUMNS)
        for column in schema_columns:
            doc = document()
            entry(doc, "average_ns", **DELAYED)["key"][column] = "x"
            found = mivo_figures.figures(doc)
            if column == "round":
                # One round of a --repeat run: only the summaries are figures.
                self.assertEqual((len(found), found[0].figure), (FIGURES - 1, "median_ns"))
                continue
            self.assertEqual((getattr(found[0], column), found[0].figure), ("x", "average_ns"),
                             column)
            text = found[0].key_text()
            if column == "kind":
                self.assertTrue(text.startswith("x "), text)
            else:
                self.assertIn(f" {column}=x ", text)
            self.assertNotEqual(found[0].key, mivo_figures.figures(document())[0].key, column)

    def test_interval_of_a_figure_measured_in_rounds(self):
        def six_rounds(doc):
            summarise(entry(doc, "average_ns", **DELAYED), 140.5, 138.0, 143.0, 6)
            return doc

        # (document, figures read, delayed average: value, interval, kind, its median_ns's interval)
        cases = (
            (six_rounds(document()), FIGURES, 140.5, (138.0, 143.0), "95%", None),
            # Each round's figures are left out; the summaries carry the rounds' range.
            (repeated(document(), [0.98, 1.02]), FIGURES, 140.5,
             (140.5 * 0.98, 140.5 * 1.02), "min-max", (138.0 * 0.98, 138.0 * 1.02)),
            (document(), FIGURES, 140.5, None, None, None),
        )
        for doc, count, value, interval, kind, median_interval in cases:
            found = mivo_figures.figures(doc)
            self.assertEqual(len(found), count)
            self.assertEqual({f.key[-2] for f in found}, {""})
            average, median = found[0], found[1]
            self.assertEqual((average.figure, median.figure), ("average_ns", "median_ns"))
            self.assertAlmostEqual(average.value, value)
            self.assertEqual((average.interval, average.interval_kind), (interval, kind))
            self.assertEqual(median.interval, median_interval)


LATENCY_KEY = ("latency target=1 cpu_node=0 mode=delayed-2000ns pattern=sequential "
               "page_size=default size=2147483648 stride=64 average_ns")
BANDWIDTH_KEY = ("bandwidth target=1 cpu_node=0 mix=2:1n width=128 lines=partial cores=2 "
                 "average_mbps")


# The key of the fixture's first figure.
FIRST_KEY = ("latency target=1 cpu_node=0 mode=delayed-2000ns pattern=sequential "
             "page_size=default size=2147483648 stride=64 average_ns")


class Compare(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, doc):
        with open(self.path(name), "w") as f:
            json.dump(doc, f)
        return self.path(name)

    def named(self, text):
        """text with BASE and NEW as the paths of the two documents."""
        return text.replace("BASE", self.path("base.json")).replace("NEW", self.path("new.json"))

    def compare(self, new, *options, base=None):
        """(run, comparison document) of base (default: the fixture) against new."""
        out = self.path("comparison.json")
        if os.path.exists(out):
            os.unlink(out)
        run = subprocess.run([sys.executable, COMPARE, self.write("base.json", base or document()),
                              self.write("new.json", new), "--json", out, *options],
                             capture_output=True, text=True)
        if run.returncode == 2:
            return run, None
        with open(out) as f:
            comparison = json.load(f)
        jsonschema.Draft202012Validator(COMPARE_SCHEMA).validate(comparison)
        # A gate that reads the document decides as one that reads the status.
        self.assertEqual(comparison["exit_status"], run.returncode)
        return run, comparison

    def pairs(self, comparison):
        """{key text: compared figure} of a comparison document."""
        def key_text(f):
            return mivo_figures.Figure(**{c: f[c] for c in mivo_figures.COLUMNS}, value=f["new"],
                                       unit=f["unit"], better=f["better"], interval=None,
                                       interval_kind=None).key_text()
        return {key_text(f): f for f in comparison["figures"]}

    def verdicts(self, comparison):
        """{key text: verdict} of the compared figures."""
        return {key: f["verdict"] for key, f in self.pairs(comparison).items()}

    def line(self, run, key):
        """The table line of the figure with key text key."""
        return next(line for line in run.stdout.splitlines() if line.startswith(key + " "))

    def test_same_machine_same_figures(self):
        run, comparison = self.compare(document())
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(comparison["summary"],
                         {"worse": 0, "better": 0, "inconclusive": 0, "disturbed": 0, "same": 35})
        self.assertEqual((comparison["only_in_base"], comparison["only_in_new"]), ([], []))
        self.assertIn("0 worse, 0 better, 0 inconclusive, 35 same (tolerance 5 %)", run.stdout)
        self.assertIsNone(comparison["incomplete"])

    def test_a_slower_node_is_worse(self):
        run, comparison = self.compare(scale(document(), 1.25, kind="latency"))
        self.assertEqual(run.returncode, 1, run.stderr)
        worse = [f for f in comparison["figures"] if f["verdict"] == "worse"]
        self.assertEqual({(f["kind"], f["target"]) for f in worse}, {("latency", "1")})
        self.assertEqual(len(worse), 8)
        line = self.line(run, "latency target=1 cpu_node=0 mode=burst pattern=sequential "
                              "size=2147483648 stride=64 average_ns")
        self.assertRegex(line, r"120\.00 ns +150\.00 ns +\+25\.0 % +worse$")

    def test_verdict_against_the_tolerance(self):
        def scaled(factor, figure, **key):
            return lambda doc: scale(doc, factor, figure, **key)

        latency = scaled(1.04, "average_ns", **DELAYED)
        # (change to the new document, options, exit status, key, verdict)
        cases = (
            (latency, (), 0, LATENCY_KEY, "same"),
            (latency, ("--tolerance", "3%"), 1, LATENCY_KEY, "worse"),
            (scaled(1.08, "average_ns", **DELAYED), ("--tolerance", "10"), 0, LATENCY_KEY, "same"),
            (scaled(0.9, "average_ns", **DELAYED), (), 0, LATENCY_KEY, "better"),
            (scaled(1.1, "average_mbps", kind="bandwidth"), (), 0, BANDWIDTH_KEY, "better"),
            (scaled(0.9, "average_mbps", kind="bandwidth"), (), 1, BANDWIDTH_KEY, "worse"),
            (scaled(0.97, "average_mbps", kind="bandwidth"), ("--tolerance", "2.5 %"), 1,
             BANDWIDTH_KEY, "worse"),
        )
        for change, options, status, key, word in cases:
            new = document()
            change(new)
            run, comparison = self.compare(new, *options)
            self.assertEqual(run.returncode, status, (key, options, run.stderr))
            self.assertEqual(self.verdicts(comparison)[key], word, (key, options))

    def test_a_change_of_no_more_than_the_counters_step_is_the_same(self):
        # The sweep's L1 median read by a counter stepping 10 ns: 0 is "<10",
        # and one step either way is a reading the counter could give of the
        # same time; two steps are a change it saw.
        key = dict(kind="sweep", size="16384")
        sweep_key = ("sweep target=system cpu_node=0 mode=burst page_size=2m size=16384 "
                     "stride=64 median_ns")

        def stepped(value, resolution=10.0):
            doc = document()
            e = entry(doc, "median_ns", **key)
            e["value"], e["resolution_ns"] = value, resolution
            return doc

        # (base, new, verdict, decided by, the table's base and new values)
        cases = (
            (stepped(0.0), stepped(10.0), "same", "resolution", "<10 ns", "10.00 ns"),
            (stepped(10.0), stepped(0.0), "same", "resolution", "10.00 ns", "<10 ns"),
            (stepped(0.0), stepped(20.0), "worse", "tolerance", "<10 ns", "20.00 ns"),
            # One side states no step: the other's still bounds what was seen.
            (document(), stepped(1.0 + 10.0), "same", "resolution", "1.00 ns", "11.00 ns"),
            (stepped(0.0, 0.5), stepped(1.0, 0.5), "worse", "tolerance", "0.00 ns", "1.00 ns"),
        )
        for base, new, word, basis, base_text, new_text in cases:
            run, comparison = self.compare(new, base=base)
            pair = self.pairs(comparison)[sweep_key]
            self.assertEqual((pair["verdict"], pair["decided_by"]), (word, basis), new_text)
            self.assertRegex(self.line(run, sweep_key),
                             rf" {base_text}  +{new_text}  .* {word}( \({basis}\))?$")

    def test_a_step_within_the_tolerance_is_the_same_whatever_the_intervals(self):
        # Two rounds each, 0.1 % apart: the ranges of the two runs do not
        # overlap, yet a 0.2 % step is no change worth a verdict.
        rounds = [0.9995, 1.0005]
        for factor in (1.002, 0.998):
            run, comparison = self.compare(scale(repeated(document(), rounds), factor),
                                           base=repeated(document(), rounds))
            self.assertEqual((run.returncode, run.stderr), (0, ""), factor)
            self.assertEqual(comparison["summary"],
                             {"worse": 0, "better": 0, "inconclusive": 0, "disturbed": 0, "same": 35})
            for f in comparison["figures"]:
                (low_a, high_a), (low_b, high_b) = f["base_interval"], f["new_interval"]
                self.assertTrue(high_a < low_b or high_b < low_a, f)
                self.assertEqual((f["decided_by"], f["base_interval_kind"], f["new_interval_kind"]),
                                 ("tolerance", "min-max", "min-max"))
            self.assertRegex(self.line(run, LATENCY_KEY), r" [+-]0\.2 % +same$")

    def test_the_range_of_a_few_rounds_decides_nothing(self):
        # Two rounds 30 % either side of the median: the ranges overlap even
        # 50 % apart, but the range of two rounds makes no 95 % claim.
        wide = [0.7, 1.3]

        def slower(doc):
            return scale(doc, 1.5, kind="latency")

        def bandwidth_halved_once(doc):
            bandwidth = entry(doc, "average_mbps", kind="bandwidth")
            del bandwidth["repeat"]
            bandwidth["value"] /= 2
            return doc

        def single_bandwidth(doc):
            del entry(doc, "average_mbps", kind="bandwidth")["repeat"]
            return doc

        # (base, new, exit status, verdict counts, the latency figures' verdict and what decided)
        cases = (
            (repeated(document(), wide), slower(repeated(document(), wide)), 3,
             dict(inconclusive=8, same=27), ("inconclusive", "min-max intervals")),
            # A worse figure outweighs the inconclusive ones.
            (single_bandwidth(repeated(document(), wide)),
             bandwidth_halved_once(slower(repeated(document(), wide))), 1,
             dict(worse=1, inconclusive=8, same=26), ("inconclusive", "min-max intervals")),
            # Rounds on one side only: their range still decides nothing.
            (document(), slower(repeated(document(), wide)), 3, dict(inconclusive=8, same=27),
             ("inconclusive", "min-max intervals")),
        )
        for base, new, status, counts, latency in cases:
            run, comparison = self.compare(new, base=base)
            self.assertEqual(run.returncode, status, counts)
            self.assertEqual(comparison["summary"],
                             dict(dict(worse=0, better=0, inconclusive=0, disturbed=0, same=0), **counts))
            self.assertEqual({(f["verdict"], f["decided_by"]) for f in comparison["figures"]
                              if f["kind"] == "latency"}, {latency})
            self.assertIn(f"{counts.get('worse', 0)} worse, 0 better, "
                          f"{counts.get('inconclusive', 0)} inconclusive, {counts['same']} same",
                          run.stdout)
            word, basis = latency
            self.assertTrue(self.line(run, LATENCY_KEY).endswith(
                word if basis == "tolerance" else f"{word} ({basis})"))

    def test_95_percent_intervals_decide_beyond_the_tolerance(self):
        bandwidth = dict(kind="bandwidth")
        # (figure, base: value, low, high, rounds; new: the same or None for a
        #  single run; exit status, verdict, decided by)
        cases = (
            ("average_ns", DELAYED, (100.0, 99.0, 101.0, 6), (110.0, 108.0, 112.0, 6),
             1, "worse", "95% intervals"),
            ("average_ns", DELAYED, (100.0, 99.0, 101.0, 6), (90.0, 88.0, 92.0, 10),
             0, "better", "95% intervals"),
            ("average_mbps", bandwidth, (20000.0, 19900.0, 20100.0, 6),
             (18000.0, 17900.0, 18100.0, 6), 1, "worse", "95% intervals"),
            # 20 % slower, but the rounds scatter so much that it may be chance.
            ("average_ns", DELAYED, (100.0, 95.0, 105.0, 6), (120.0, 104.0, 130.0, 6),
             3, "inconclusive", "overlapping intervals"),
            # Intervals that touch overlap.
            ("average_ns", DELAYED, (100.0, 95.0, 105.0, 6), (110.0, 105.0, 115.0, 6),
             3, "inconclusive", "overlapping intervals"),
            # The rounds show a real step, but within the tolerance.
            ("average_ns", DELAYED, (100.0, 99.0, 101.0, 6), (103.0, 102.0, 104.0, 6),
             0, "same", "tolerance"),
            # Five rounds give only their range.
            ("average_ns", DELAYED, (100.0, 99.0, 101.0, 6), (110.0, 108.0, 112.0, 5),
             3, "inconclusive", "min-max intervals"),
            # A single run against rounds: its value inside their interval could
            # be one of them; beyond it, the interval decides.
            ("average_ns", DELAYED, (100.0, 95.0, 105.0, 6), None, 1, "worse", "95% interval"),
            ("average_ns", DELAYED, (100.0, 95.0, 125.0, 6), None, 3, "inconclusive",
             "inside the other's interval"),
            # Three rounds 100..140 with their median 120 against one run of 135.
            ("average_ns", DELAYED, (120.0, 100.0, 140.0, 3), (135.0, None, None, 1), 3,
             "inconclusive", "min-max intervals"),
        )
        for figure, key, base_rounds, new_rounds, status, word, basis in cases:
            case = (figure, base_rounds, new_rounds)
            base, new = document(), document()
            summarise(entry(base, figure, **key), *base_rounds)
            if new_rounds and new_rounds[3] == 1:
                entry(new, figure, **key)["value"] = new_rounds[0]
                new_rounds = None
            elif new_rounds:
                summarise(entry(new, figure, **key), *new_rounds)
            else:
                entry(new, figure, **key)["value"] = 120.0
            run, comparison = self.compare(new, base=base)
            self.assertEqual(run.returncode, status, case)
            text = LATENCY_KEY if figure == "average_ns" else BANDWIDTH_KEY
            pair = self.pairs(comparison)[text]
            self.assertEqual((pair["verdict"], pair["decided_by"]), (word, basis), case)
            self.assertEqual((pair["new_interval"], pair["new_interval_kind"]),
                             (list(new_rounds[1:3]), "95%" if new_rounds[3] >= 6 else "min-max")
                             if new_rounds else (None, None), case)
            self.assertTrue(self.line(run, text).endswith(
                word if basis == "tolerance" else f"{word} ({basis})"), case)

    def test_figures_that_differ_in_one_setting_do_not_pair(self):
        def setting(column, value, **key):
            def change(doc):
                for e in entries(doc, **key):
                    e["key"][column] = value
                return doc
            return change

        def both(*changes):
            def change(doc):
                for c in changes:
                    c(doc)
                return doc
            return change

        def unchanged(doc):
            return doc

        # A 64 MiB buffer partly fits the last-level cache; its latency is
        # no baseline for a 128 MiB one.
        mib64, mib128 = setting("size", "67108864", **BURST), setting("size", "134217728", **BURST)
        # (change to the base, to the new, figures only in each, the warning)
        cases = (
            (mib64, both(mib128, lambda doc: scale(doc, 1.7, **BURST)), 4,
             "4 figures differ only in size: 67108864 in BASE, 134217728 in NEW; not compared"),
            (unchanged, setting("page_size", "2m", **BURST), 4,
             "4 figures differ only in page_size: (none) in BASE, 2m in NEW; not compared"),
            (unchanged, setting("pattern", "random", **DELAYED), 4,
             "4 figures differ only in pattern: sequential in BASE, random in NEW; not compared"),
            (unchanged, setting("cpus", "1+3", kind="c2c"), 1,
             "1 figure differs only in cpus: 0+2 in BASE, 1+3 in NEW; not compared"),
            # Two settings apart: nothing to name.
            (unchanged, both(mib128, setting("stride", "256", **BURST)), 4, None),
        )
        for change_base, change_new, only, warning in cases:
            run, comparison = self.compare(change_new(document()), base=change_base(document()))
            # Base's figures are missing from new: no gate passes on that.
            self.assertEqual(run.returncode, 4, warning)
            self.assertEqual((len(comparison["only_in_base"]), len(comparison["only_in_new"]),
                              len(comparison["figures"])), (only, only, FIGURES - only), warning)
            expected = [self.named(warning)] if warning else []
            self.assertEqual(comparison["warnings"], expected)
            self.assertEqual(run.stderr, "".join(f"warning: {w}\n" for w in expected))
        # Both are listed with the size that keeps them apart.
        run, _ = self.compare(mib128(document()), base=mib64(document()))
        for name, size in (("BASE", "67108864"), ("NEW", "134217728")):
            self.assertIn(self.named(f"only in {name}:\n  latency target=1 cpu_node=0 mode=burst "
                                     f"pattern=sequential size={size} stride=64 average_ns  "
                                     "120.00 ns\n"), run.stdout)

    def test_a_disturbed_figure_is_neither_better_nor_worse(self):
        def slower(doc):
            return scale(doc, 1.25, kind="latency")

        def slower_and_bandwidth_halved(doc):
            return scale(slower(doc), 0.5, "average_mbps", kind="bandwidth")

        # (base, new, exit status, verdict counts, the latency figures' verdict
        #  and what decided it, where the listing names the latency figures)
        cases = (
            (document(), disturb(slower(document()), kind="latency"), 3,
             dict(disturbed=8, same=27), "disturbed in new", "NEW"),
            # The base run read slow: the new one is not better for it.
            (disturb(slower(document()), kind="latency"), document(), 3,
             dict(disturbed=8, same=27), "disturbed in base", "BASE"),
            # Unchanged, but neither side measured the memory alone.
            (disturb(document(), kind="latency"), disturb(document(), kind="latency"), 3,
             dict(disturbed=8, same=27), "disturbed in both", "both"),
            # A worse figure measured quietly outweighs the disturbed ones.
            (document(), disturb(slower_and_bandwidth_halved(document()), kind="latency"), 1,
             dict(worse=1, disturbed=8, same=26), "disturbed in new", "NEW"),
            # Undisturbed: the same step is worse.
            (document(), slower(document()), 1, dict(worse=8, same=27), None, None),
        )
        with open(os.path.join(SCHEMAS, "result.schema.json")) as f:
            result_schema = jsonschema.Draft202012Validator(json.load(f))
        for base, new, status, counts, basis, side in cases:
            result_schema.validate(base)
            result_schema.validate(new)
            run, comparison = self.compare(new, base=base)
            self.assertEqual(run.returncode, status, counts)
            self.assertEqual(comparison["summary"],
                             dict(dict(worse=0, better=0, inconclusive=0, disturbed=0, same=0),
                                  **counts))
            latency = {(f["verdict"], f["decided_by"]) for f in comparison["figures"]
                       if f["kind"] == "latency"}
            self.assertEqual(latency, {("disturbed", basis)} if basis else {("worse", "tolerance")})
            disturbed = f" {counts['disturbed']} disturbed," if "disturbed" in counts else ""
            self.assertIn(f"{counts.get('worse', 0)} worse, 0 better, 0 inconclusive,{disturbed} "
                          f"{counts['same']} same", run.stdout)
            if not basis:
                self.assertNotIn("disturbed", run.stdout)
                continue
            self.assertTrue(self.line(run, LATENCY_KEY).endswith(f"  {basis}"))
            listed = run.stdout.split("disturbed, neither better nor worse (measure again on a "
                                      "quiet machine):\n")[1].split("\n\n")[0].splitlines()
            self.assertEqual(len(listed), 8)
            self.assertIn(f"  {LATENCY_KEY}  in {self.named(side)}", listed)

    def test_the_time_a_run_lost_is_not_compared(self):
        # 0.1 % against 40 % lost would be 400 times worse; against a document
        # of a mivo that did not record it, it would be a figure of one side.
        cases = ((with_lost_time(document(), 0.1), with_lost_time(document(), 40.0)),
                 (document(), with_lost_time(document(), 0.5)))
        with open(os.path.join(SCHEMAS, "result.schema.json")) as f:
            result_schema = jsonschema.Draft202012Validator(json.load(f))
        for base, new in cases:
            result_schema.validate(new)
            run, comparison = self.compare(new, base=base)
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            self.assertEqual(comparison["summary"]["same"], 35)
            self.assertEqual((comparison["only_in_base"], comparison["only_in_new"]), ([], []))
            self.assertNotIn("lost_pct", run.stdout)

    def test_figures_only_one_document_has(self):
        new = document()
        for e in entries(new, kind="sweep", size="268435456") + entries(new, kind="c2c"):
            new["figures"].remove(e)
        new["figures"].append(dict(copy.deepcopy(entry(new, "mbps", kind="scaling", cores="3")),
                                   value=26500.0))
        new["figures"][-1]["key"]["cores"] = "4"
        run, comparison = self.compare(new)
        self.assertEqual((run.returncode, run.stderr), (4, ""))
        self.assertTrue(run.stdout.endswith(
            f"\nincomplete: 3 figures of {self.path('base.json')} are missing from it\n"))
        only_base = sorted((f["kind"], f["size"] or f["cpus"], f["figure"])
                           for f in comparison["only_in_base"])
        self.assertEqual(only_base, [("c2c", "0+2", "median_ns"),
                                     ("sweep", "268435456", "average_ns"),
                                     ("sweep", "268435456", "median_ns")])
        self.assertEqual([(f["kind"], f["cores"]) for f in comparison["only_in_new"]],
                         [("scaling", "4")])
        listed = run.stdout.split(f"only in {self.path('base.json')}:\n")[1]
        self.assertIn("  c2c cpus=0+2 median_ns  130.00 ns", listed)
        self.assertIn(f"only in {self.path('new.json')}:\n  scaling target=0 cpu_node=0+1 "
                      "mix=1:0 width=256 lines=partial page_size=2m cores=4 mbps  26500.00 MB/s",
                      run.stdout)

    def test_differences_between_the_machines_warn(self):
        def start(doc):
            return doc["host"]["conditions"]["start"]

        def set_start(field, value):
            return lambda doc: start(doc).update({field: value})

        def second_governor(doc):
            start(doc)["governors"]["1"]["governor"] = "powersave"

        def node_1_offline(load):
            def change(doc):
                doc["topology"]["nodes"][1]["online"] = False
                start(doc)["load_average"] = load
            return change

        load = "load average per processor differs: 0.01 in BASE, {} in NEW"
        # (change to the new document, the warning); the base has a load
        # average of 0.05 over processors 0-3: 0.0125 per processor.
        cases = (
            (lambda d: d["host"]["cpu"].update(vendor="amd"),
             "processor vendor differs: intel in BASE, amd in NEW"),
            (lambda d: d["host"]["cpu"].update(model=106),
             "processor model differs: 143 in BASE, 106 in NEW"),
            (lambda d: d["host"]["cpu"].update(stepping=6),
             "processor stepping differs: 8 in BASE, 6 in NEW"),
            (lambda d: d["topology"]["nodes"].append(dict(d["topology"]["nodes"][2], id=3)),
             "node count differs: 3 in BASE, 4 in NEW"),
            (lambda d: d["topology"]["nodes"][1].update(memory_bytes=8589934592),
             "memory of node 1 (bytes) differs: 17179869184 in BASE, 8589934592 in NEW"),
            (lambda d: d["host"].update(kernel_release="6.12.0"),
             "kernel differs: 6.1.0-18-amd64 in BASE, 6.12.0 in NEW"),
            (second_governor,
             "frequency governors differs: performance in BASE, performance,powersave in NEW"),
            (lambda d: start(d).update(governors={}),
             "frequency governors differs: performance in BASE, none in NEW"),
            # A different driver under the same governor is no difference.
            (lambda d: start(d)["governors"]["0"].update(driver="acpi-cpufreq"), None),
            (set_start("boost", "on"), "boost differs: off in BASE, on in NEW"),
            (set_start("thp_enabled", "always"), "thp_enabled differs: madvise in BASE, always"),
            (set_start("thp_defrag", "never"), "thp_defrag differs: madvise in BASE, never"),
            (set_start("smt", "off"), "smt differs: on in BASE, off in NEW"),
            (set_start("numa_balancing", "on"), "numa_balancing differs: off in BASE, on in NEW"),
            (set_start("mitigations", "off"), "mitigations differs: auto in BASE, off in NEW"),
            (lambda d: d["host"].pop("conditions"),
             "only BASE records the run conditions; they are not compared"),
            # 1.09 / 4 = 0.2725, 0.26 more per processor.
            (set_start("load_average", 1.09), load.format("0.27")),
            # 1.01 / 4 = 0.2525, 0.24 more.
            (set_start("load_average", 1.01), None),
            (set_start("load_average", 7.5), load.format("1.88")),
            # Node 1's processors are offline: 0.6 / 2 = 0.3, not 0.6 / 4 = 0.15.
            (node_1_offline(0.6), load.format("0.30")),
            (set_start("load_average", 0.6), None),
            (lambda d: start(d).pop("load_average"), None),
            (set_start("hugepages", {"2048kB": {"total": 512, "free": 512}}), None),
        )
        for change, warning in cases:
            new = document()
            change(new)
            run, _ = self.compare(new)
            expected = ["warning: " + self.named(warning)] if warning else []
            self.assertEqual(run.returncode, 0, warning)
            self.assertEqual([line[:len(expected[0])] if expected else line
                              for line in run.stderr.splitlines()], expected)

    def test_an_incomplete_run_is_compared_with_a_warning(self):
        new = document()
        new["complete"] = False
        run, comparison = self.compare(new)
        self.assertEqual(run.returncode, 4)
        self.assertEqual(run.stderr, f"warning: {self.path('new.json')} is from an incomplete run"
                         " (\"complete\": false): figures it did not finish are missing\n")
        self.assertEqual(comparison["new"]["complete"], False)
        self.assertTrue(run.stdout.endswith(f"\nincomplete: {self.path('new.json')} is from an "
                                            "interrupted run (\"complete\": false)\n"))
        self.assertEqual(comparison["incomplete"], run.stdout.splitlines()[-1])
        # An interrupted run that kept 4 of the 35 figures; base stopped early
        # is only warned of, since what new measured is all there is to compare.
        lost = document()
        lost["complete"] = False
        lost["figures"] = entries(lost, kind="latency", mode="burst")
        run, comparison = self.compare(lost)
        self.assertEqual((run.returncode, len(comparison["only_in_base"])), (4, 31))
        self.assertIn("interrupted run (\"complete\": false); 31 figures of "
                      f"{self.path('base.json')} are missing from it", run.stdout)
        run, _ = self.compare(document(), base=new)
        self.assertEqual(run.returncode, 0)

    def test_no_figure_in_common_names_where_the_documents_part(self):
        def huge_pages(doc):
            for e in doc["figures"]:
                e["key"]["page_size"] = "1g"
            return doc

        def empty(doc):
            doc["figures"] = []
            return doc

        # (base, new, the message on standard error)
        cases = (
            (document(), huge_pages(document()),
             f"no figure in common: the first figure of BASE, {FIRST_KEY}, and the nearest of "
             f"NEW, {FIRST_KEY.replace('page_size=default', 'page_size=1g')}, differ in "
             "page_size (default in BASE, 1g in NEW)"),
            (document(), empty(document()), "no figure in common: NEW holds no figure"),
            (empty(document()), document(), "no figure in common: BASE holds no figure"),
        )
        for base, new, message in cases:
            run, comparison = self.compare(new, base=base)
            self.assertEqual((run.returncode, comparison, run.stdout), (2, None, ""), message)
            self.assertEqual(run.stderr.splitlines()[-1], self.named(f"mivo-compare: {message}"))

    def test_unusable_input_is_refused(self):
        with open(FIXTURE) as f:
            text = f.read()

        def damaged(change):
            doc = document()
            change(doc)
            return json.dumps(doc)

        older = {k: v for k, v in BASE.items() if k != "figures"}
        # (contents of the file given as NEW, None for no file, the message after its name)
        cases = (
            (text[:len(text) // 2], "not valid JSON, truncated or damaged"),
            ("", "not valid JSON, truncated or damaged"),
            (None, "cannot read: No such file or directory"),
            ("[1, 2]", "not a mivo result document"),
            (json.dumps({"schema": "other/1"}), "not a mivo result document"),
            (json.dumps(dict(BASE, schema="mivo-result/2")),
             "unknown schema version mivo-result/2, this tool reads mivo-result/1"),
            (json.dumps(older), "no \"figures\" list: written by an older mivo, whose figures "
                                "are keyed otherwise; measure again with this mivo"),
            (damaged(lambda d: d.update(figures={"kind": "latency"})),
             "damaged mivo result document"),
            (damaged(lambda d: d["figures"][0].pop("value")), "damaged mivo result document"),
            (damaged(lambda d: d["figures"][0].update(repeat={"interval": "95%"})),
             "damaged mivo result document"),
            # Not a number to compute with.
            (damaged(lambda d: d["figures"][0].update(value="140.5")),
             "damaged mivo result document (ValueError: figure value '140.5' is no number)"),
            (damaged(lambda d: d["figures"][0].update(value=None)),
             "damaged mivo result document"),
            (damaged(lambda d: summarise(d["figures"][0], 140.5, "138", 143.0, 6)),
             "damaged mivo result document"),
        )
        base = self.write("base.json", document())
        new = self.path("new.json")
        for contents, message in cases:
            if contents is None:
                os.unlink(new)
            else:
                with open(new, "w") as f:
                    f.write(contents)
            for args in ((base, new), (new, base)):
                run = subprocess.run([sys.executable, COMPARE, *args], capture_output=True,
                                     text=True)
                self.assertEqual(run.returncode, 2, message)
                self.assertEqual(run.stdout, "")
                self.assertRegex(run.stderr,
                                 f"^mivo-compare: {re.escape(new)}: {re.escape(message)}[^\n]*\n$")

    def test_bad_tolerance_is_refused(self):
        base = self.write("base.json", document())
        for tolerance in ("abc", "-5%", "nan", "5%%", ""):
            run = subprocess.run([sys.executable, COMPARE, base, base, f"--tolerance={tolerance}"],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 2, tolerance)
            self.assertEqual(run.stderr, f"mivo-compare: bad --tolerance {tolerance!r}: give a "
                             "percentage such as 5%\n")

    def test_comparison_document(self):
        new = document()
        entry(new, "mbps", kind="scaling", cores="1")["value"] = 9000.0
        new["host"]["hostname"] = "node-02"
        run, comparison = self.compare(new, "--tolerance", "7%")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(comparison["schema"], "mivo-compare/1")
        self.assertEqual(comparison["tolerance_percent"], 7.0)
        self.assertEqual((comparison["base"]["hostname"], comparison["new"]["file"]),
                         ("node-01", self.path("new.json")))
        worse, = [f for f in comparison["figures"] if f["verdict"] == "worse"]
        self.assertEqual(worse, dict(
            kind="scaling", target="0", cpu_node="0", mode="", pattern="", delay="", mix="1:0",
            width="256", lines="partial", page_size="2m", size="", stride="", cores="1", cpus="",
            round="", figure="mbps", unit="MB/s", better="higher", base=11000.0, new=9000.0,
            change_percent=worse["change_percent"], verdict="worse", decided_by="tolerance",
            base_interval=None, new_interval=None, base_interval_kind=None,
            new_interval_kind=None, resolution_ns=None))
        self.assertAlmostEqual(worse["change_percent"], -18.1818, places=3)
        # Written under another name and renamed: nothing else stays in the directory.
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         ["base.json", "comparison.json", "new.json"])


if __name__ == "__main__":
    unittest.main()
