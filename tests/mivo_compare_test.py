#!/usr/bin/python3
"""mivo-compare on documents built from one small recorded document with a
record of every kind: the key of each figure, verdicts against the tolerance
or the intervals of repeated rounds, figures only one side has, warnings where
the machines differ, and the refusal of unusable input."""
import copy
import json
import os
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


def document():
    return copy.deepcopy(BASE)


def records(doc, kind):
    return [m for m in doc["measurements"] if m["kind"] == kind]


def delayed_latency(doc):
    return records(doc, "latency")[0]


def columns(figure):
    """The key columns that apply to a figure."""
    return {c: v for c, v in zip(mivo_figures.COLUMNS, figure.key) if v}


class Figures(unittest.TestCase):
    """The key, value and direction of every kind of figure: the columns are
    what pairs figures across documents and hosts."""

    def test_the_fixture_is_a_result_document(self):
        with open(os.path.join(SCHEMAS, "result.schema.json")) as f:
            jsonschema.Draft202012Validator(json.load(f)).validate(BASE)

    def test_each_kind_of_record(self):
        found = mivo_figures.figures(document())
        keyed, repeated = mivo_figures.by_key(found)
        self.assertEqual((len(found), repeated), (26, []))
        got = [(columns(f), f.value, f.unit, f.better) for f in found]
        # (columns, value, unit, better)
        cases = (
            (dict(kind="latency", target="1", cpu_node="0", mode="delayed-2000ns-sequential",
                  page_size="default", figure="average_ns"), 140.5, "ns", "lower"),
            # No placement in the record: no page size.
            (dict(kind="latency", target="1", cpu_node="0", mode="burst-sequential",
                  figure="p999_ns"), 260, "ns", "lower"),
            (dict(kind="bandwidth", target="1", cpu_node="0", mix="2:1n", mode="partial",
                  width="128", figure="average_mbps"), 20050.0, "MB/s", "higher"),
            (dict(kind="loaded_latency", target="1", cpu_node="0", mix="1:0", mode="partial",
                  width="256", figure="max_bandwidth_mbps"), 30000.0, "MB/s", "higher"),
            (dict(kind="loaded_latency", target="1", cpu_node="0", mix="1:0", mode="partial",
                  delay="2000", width="256", figure="latency_ns"), 150.0, "ns", "lower"),
            (dict(kind="loaded_latency", target="1", cpu_node="0", mix="1:0", mode="partial",
                  delay="0", width="256", figure="bandwidth_mbps"), 30000.0, "MB/s", "higher"),
            (dict(kind="sweep", target="system", cpu_node="0", mode="burst", page_size="2m",
                  size="268435456", figure="median_ns"), 108, "ns", "lower"),
            # The pair is recorded as [2, 0].
            (dict(kind="c2c", cpus="0+2", figure="median_ns"), 130.0, "ns", "lower"),
            (dict(kind="scaling", target="0", cpu_node="0+1", mix="1:0", cores="3",
                  figure="mbps"), 26000.0, "MB/s", "higher"),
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
        # mivo --csv writes the same rows for this document (tests/Export_test.cc).
        def number(v):
            if isinstance(v, float) and v.is_integer():
                return str(int(v))
            return str(v) if isinstance(v, int) else repr(v)

        def field(text):
            return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"\n\r') \
                else text
        rows = [",".join(mivo_figures.COLUMNS) + ",value,unit"]
        rows += [",".join(field(c) for c in f.key) + f",{number(f.value)},{f.unit}"
                 for f in mivo_figures.figures(document())]
        with open(os.path.join(HERE, "testdata", "result_every_kind.csv")) as f:
            self.assertEqual("\n".join(rows) + "\n", f.read())

    def test_settings_that_make_another_figure(self):
        def latency(change):
            doc = document()
            change(delayed_latency(doc))
            return columns(mivo_figures.figures(doc)[0])

        def target(**fields):
            return lambda r: r.update(target=dict(index=0, **fields))

        # (change to the delayed latency record, column, its text)
        cases = (
            (target(kind="devdax", path="/dev/dax0.0"), "target", "devdax:/dev/dax0.0"),
            (target(kind="pmem", path="/mnt/pmem0"), "target", "pmem:/mnt/pmem0"),
            (target(kind="devmem", base_addr=1 << 32), "target", "devmem:0x100000000"),
            (target(kind="system"), "target", "system"),
            (target(kind="interleave", weights=[{"node": 0, "weight": 3},
                                                {"node": 1, "weight": 1}]),
             "target", "interleave:0*3+1*1"),
            (lambda r: r.update(pattern="random"), "mode", "delayed-2000ns-random"),
            (lambda r: r.update(delay_ns=500), "mode", "delayed-500ns-sequential"),
            (lambda r: r.update(load_delay=400), "delay", "400"),
            (lambda r: r["placement"].update(page_size="1g"), "page_size", "1g"),
        )
        for change, column, text in cases:
            self.assertEqual(latency(change).get(column), text, (column, text))

    def test_interval_of_a_figure_measured_in_rounds(self):
        doc = document()
        delayed_latency(doc)["repeat"] = {
            "count": 3, "rounds": [{"average_ns": 139.0}, {"average_ns": 140.5},
                                   {"average_ns": 142.0}],
            "stats": {"average_ns": {"median": 140.5, "ci_low": 138.0, "ci_high": 143.0,
                                     "min": 139.0, "max": 142.0}}}
        intervals = {f.figure: f.interval for f in mivo_figures.figures(doc)[:4]}
        self.assertEqual(intervals, {"average_ns": (138.0, 143.0), "median_ns": None,
                                     "p99_ns": None, "p999_ns": None})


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
        return run, comparison

    def verdicts(self, comparison):
        """{key text: verdict} of the compared figures."""
        return {mivo_figures.Figure(**{c: f[c] for c in mivo_figures.COLUMNS}, value=f["new"],
                                    unit=f["unit"], better=f["better"], interval=None).key_text():
                f["verdict"] for f in comparison["figures"]}

    def test_same_machine_same_figures(self):
        run, comparison = self.compare(document())
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(comparison["summary"], {"worse": 0, "better": 0, "same": 26})
        self.assertEqual((comparison["only_in_base"], comparison["only_in_new"]), ([], []))
        self.assertIn("0 worse, 0 better, 26 same (tolerance 5 %)", run.stdout)

    def test_a_slower_node_is_worse(self):
        new = document()
        for r in records(new, "latency"):
            for field in ("average_ns", "median_ns", "p99_ns", "p999_ns"):
                r[field] = r[field] * 1.25
        run, comparison = self.compare(new)
        self.assertEqual(run.returncode, 1, run.stderr)
        worse = [f for f in comparison["figures"] if f["verdict"] == "worse"]
        self.assertEqual({(f["kind"], f["target"]) for f in worse}, {("latency", "1")})
        self.assertEqual(len(worse), 8)
        line = next(line for line in run.stdout.splitlines()
                    if line.startswith("latency target=1 cpu_node=0 mode=burst-sequential "
                                       "average_ns"))
        self.assertRegex(line, r"120\.00 ns +150\.00 ns +\+25\.0 % +worse$")

    def test_verdict_against_the_tolerance(self):
        def scaled(kind, field, factor):
            def change(doc):
                r = records(doc, kind)[0]
                r[field] *= factor
            return change

        latency = "latency target=1 cpu_node=0 mode=delayed-2000ns-sequential page_size=default " \
                  "average_ns"
        bandwidth = "bandwidth target=1 cpu_node=0 mix=2:1n mode=partial width=128 average_mbps"
        # (change to the new document, options, exit status, key, verdict)
        cases = (
            (scaled("latency", "average_ns", 1.04), (), 0, latency, "same"),
            (scaled("latency", "average_ns", 1.04), ("--tolerance", "3%"), 1, latency, "worse"),
            (scaled("latency", "average_ns", 1.08), ("--tolerance", "10"), 0, latency, "same"),
            (scaled("latency", "average_ns", 0.9), (), 0, latency, "better"),
            (scaled("bandwidth", "average_mbps", 1.1), (), 0, bandwidth, "better"),
            (scaled("bandwidth", "average_mbps", 0.9), (), 1, bandwidth, "worse"),
            (scaled("bandwidth", "average_mbps", 0.97), ("--tolerance", "2.5 %"), 1, bandwidth,
             "worse"),
        )
        for change, options, status, key, word in cases:
            new = document()
            change(new)
            run, comparison = self.compare(new, *options)
            self.assertEqual(run.returncode, status, (key, options, run.stderr))
            self.assertEqual(self.verdicts(comparison)[key], word, (key, options))

    def test_figures_only_one_document_has(self):
        new = document()
        records(new, "sweep")[0]["points"].pop()
        new["measurements"].remove(records(new, "c2c")[0])
        records(new, "scaling")[0]["rows"].append({"cores": 4, "cpus": [0, 1, 2, 3],
                                                   "mbps": 26500.0})
        run, comparison = self.compare(new)
        self.assertEqual(run.returncode, 0, run.stderr)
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
                      "mix=1:0 cores=4 mbps  26500.00 MB/s", run.stdout)

    def test_repeated_rounds_decide_by_their_intervals(self):
        def rounds(value, low, high):
            return {"count": 5, "rounds": [{"average_ns": value}] * 5,
                    "stats": {"average_ns": {"median": value, "ci_low": low, "ci_high": high,
                                             "min": low, "max": high}}}

        key = "latency target=1 cpu_node=0 mode=delayed-2000ns-sequential page_size=default " \
              "average_ns"
        # (base value, its rounds, new value, its rounds, exit status, verdict, decided by)
        cases = (
            # 20 % slower, but the rounds scatter so much that it may be chance.
            (100.0, (95.0, 105.0), 120.0, (104.0, 130.0), 0, "same", "intervals"),
            # Within the tolerance, but the rounds show a real step.
            (100.0, (99.0, 101.0), 103.0, (102.0, 104.0), 1, "worse", "intervals"),
            (100.0, (99.0, 101.0), 97.0, (96.0, 98.0), 0, "better", "intervals"),
            # Rounds on one side only: the tolerance decides.
            (100.0, (95.0, 105.0), 120.0, None, 1, "worse", "tolerance"),
        )
        for base_value, base_rounds, new_value, new_rounds, status, word, basis in cases:
            base, new = document(), document()
            for doc, value, interval in ((base, base_value, base_rounds),
                                         (new, new_value, new_rounds)):
                delayed_latency(doc)["average_ns"] = value
                if interval:
                    delayed_latency(doc)["repeat"] = rounds(value, *interval)
            run, comparison = self.compare(new, base=base)
            case = (base_rounds, new_rounds)
            self.assertEqual(run.returncode, status, case)
            figure = next(f for f in comparison["figures"]
                          if f["figure"] == "average_ns" and f["kind"] == "latency"
                          and f["mode"].startswith("delayed"))
            self.assertEqual((figure["verdict"], figure["decided_by"]), (word, basis), case)
            self.assertEqual(figure["new_interval"], list(new_rounds) if new_rounds else None)
            line = next(line for line in run.stdout.splitlines() if line.startswith(key))
            self.assertEqual(line.endswith("(95 % intervals)"), basis == "intervals", line)

    def test_differences_between_the_machines_warn(self):
        def start(doc):
            return doc["host"]["conditions"]["start"]

        def set_start(field, value):
            return lambda doc: start(doc).update({field: value})

        def second_governor(doc):
            start(doc)["governors"]["1"]["governor"] = "powersave"

        # (change to the new document, the warning)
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
            (set_start("boost", "on"), "boost differs: off in BASE, on in NEW"),
            (set_start("thp_enabled", "always"), "thp_enabled differs: madvise in BASE, always"),
            (set_start("thp_defrag", "never"), "thp_defrag differs: madvise in BASE, never"),
            (set_start("smt", "off"), "smt differs: on in BASE, off in NEW"),
            (set_start("numa_balancing", "on"), "numa_balancing differs: off in BASE, on in NEW"),
            (set_start("mitigations", "off"), "mitigations differs: auto in BASE, off in NEW"),
            (lambda d: d["host"].pop("conditions"),
             "only BASE records the run conditions; they are not compared"),
            # Load is the state of a moment; it warns of nothing.
            (set_start("load_average", 7.5), None),
            (set_start("hugepages", {"2048kB": {"total": 512, "free": 512}}), None),
        )
        for change, warning in cases:
            new = document()
            change(new)
            run, _ = self.compare(new)
            expected = []
            if warning:
                expected = ["warning: " + warning.replace("BASE", self.path("base.json"))
                            .replace("NEW", self.path("new.json"))]
            self.assertEqual(run.returncode, 0, warning)
            self.assertEqual([line[:len(expected[0])] if expected else line
                              for line in run.stderr.splitlines()], expected)

    def test_an_incomplete_run_is_compared_with_a_warning(self):
        new = document()
        new["complete"] = False
        run, comparison = self.compare(new)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stderr, f"warning: {self.path('new.json')} is from an incomplete run"
                         " (\"complete\": false): figures it did not finish are missing\n")
        self.assertEqual(comparison["new"]["complete"], False)

    def test_unusable_input_is_refused(self):
        with open(FIXTURE) as f:
            text = f.read()
        damaged = document()
        damaged["measurements"] = {"kind": "latency"}
        # (contents of the file given as NEW, None for no file, the message after its name)
        cases = (
            (text[:len(text) // 2], "not valid JSON, truncated or damaged"),
            ("", "not valid JSON, truncated or damaged"),
            (None, "cannot read: No such file or directory"),
            ("[1, 2]", "not a mivo result document"),
            (json.dumps({"schema": "other/1"}), "not a mivo result document"),
            (json.dumps(dict(BASE, schema="mivo-result/2")),
             "unknown schema version mivo-result/2, this tool reads mivo-result/1"),
            (json.dumps(damaged), "damaged mivo result document"),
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
                self.assertRegex(run.stderr, f"^mivo-compare: {new}: {message}[^\n]*\n$")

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
        records(new, "scaling")[0]["rows"][0]["mbps"] = 9000.0
        new["host"]["hostname"] = "node-02"
        run, comparison = self.compare(new, "--tolerance", "7%")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(comparison["schema"], "mivo-compare/1")
        self.assertEqual(comparison["tolerance_percent"], 7.0)
        self.assertEqual((comparison["base"]["hostname"], comparison["new"]["file"]),
                         ("node-01", self.path("new.json")))
        worse, = [f for f in comparison["figures"] if f["verdict"] == "worse"]
        self.assertEqual({k: worse[k] for k in ("kind", "cores", "figure", "unit", "better",
                                                "base", "new")},
                         {"kind": "scaling", "cores": "1", "figure": "mbps", "unit": "MB/s",
                          "better": "higher", "base": 11000.0, "new": 9000.0})
        self.assertAlmostEqual(worse["change_percent"], -18.1818, places=3)
        # Written under another name and renamed: nothing else stays in the directory.
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         ["base.json", "comparison.json", "new.json"])


if __name__ == "__main__":
    unittest.main()
