#!/usr/bin/python3
"""mivo-fleet on documents of many hosts built from one small recorded
document: the hosts far from the median of a figure and no other, the rule
where all hosts agree exactly, the CSV of every host's figures, and the
refusal of unusable input."""
import copy
import csv
import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "scripts")
FLEET = os.path.join(SCRIPTS, "mivo-fleet")
FIXTURE = os.path.join(HERE, "testdata", "result_every_kind.json")

with open(FIXTURE) as f:
    BASE = json.load(f)

LATENCY_FIELDS = ("average_ns", "median_ns", "p99_ns", "p999_ns")


def load_fleet():
    """The script as a module, so that its functions can be called in-process."""
    loader = importlib.machinery.SourceFileLoader("mivo_fleet", FLEET)
    found = importlib.util.spec_from_loader("mivo_fleet", loader)
    fleet = importlib.util.module_from_spec(found)
    loader.exec_module(fleet)
    return fleet


def host(name, factor=1.0, latency_factor=1.0):
    """The fixture as measured on host name: every figure times factor, the
    latency records' figures also times latency_factor."""
    doc = copy.deepcopy(BASE)
    doc["host"]["hostname"] = name

    def scale(item, fields, by):
        for field in fields:
            item[field] *= by

    for r in doc["measurements"]:
        kind = r["kind"]
        if kind == "latency":
            scale(r, LATENCY_FIELDS, factor * latency_factor)
        elif kind == "bandwidth":
            scale(r, ("average_mbps",), factor)
        elif kind == "loaded_latency":
            scale(r, ("max_bandwidth_mbps",), factor)
            for p in r["curve"]:
                scale(p, ("latency_ns", "bandwidth_mbps"), factor)
        elif kind == "sweep":
            for p in r["points"]:
                scale(p, ("average_ns", "median_ns"), factor)
        elif kind == "c2c":
            for p in r["pairs"]:
                scale(p, ("median_ns",), factor)
        elif kind == "scaling":
            for row in r["rows"]:
                scale(row, ("mbps",), factor)
    for m in doc["matrices"]:
        m["cells"] = [[None if v is None else v * factor for v in row] for row in m["cells"]]
    return doc


class Outliers(unittest.TestCase):
    """Median, median absolute deviation and the hosts beyond three of them."""

    def test_hosts_far_from_the_median(self):
        outliers = load_fleet().outliers
        spread = {f"h{i}": 100.0 + i for i in range(9)}
        # (values, median, MAD, [(host, deviation in MADs or None, per cent)])
        cases = (
            (dict(spread, slow=150.0), 104.5, 2.5, [("slow", 18.2, 43.5)]),
            (dict(spread, fast=80.0), 103.5, 2.5, [("fast", -9.4, -22.7)]),
            (spread, 104.0, 2.0, []),
            # Exactly three MADs away is not beyond them.
            ({"a": 10, "b": 11, "c": 9, "d": 10, "e": 13}, 10, 1, []),
            # No spread: only a difference beyond 5 % counts.
            ({"a": 100.0, "b": 100.0, "c": 100.0, "d": 104.0}, 100.0, 0.0, []),
            ({"a": 100.0, "b": 100.0, "c": 100.0, "d": 94.0}, 100.0, 0.0, [("d", None, -6.0)]),
            ({"a": 0.0, "b": 0.0, "c": 0.0, "d": 1.0}, 0.0, 0.0, [("d", None, None)]),
            # Two hosts are each one MAD from their middle.
            ({"a": 100.0, "b": 200.0}, 150.0, 50.0, []),
            ({"a": 100.0}, 100.0, 0.0, []),
        )
        for values, median, mad, expected in cases:
            got_median, got_mad, found = outliers(values)
            self.assertEqual((got_median, got_mad), (median, mad), values)
            self.assertEqual([(o.host, None if o.deviation is None else round(o.deviation, 1),
                               None if o.percent is None else round(o.percent, 1))
                              for o in found], expected, values)

    def test_hosts_that_share_a_name_keep_their_file(self):
        fleet = load_fleet()
        docs = [("a/r.json", {"host": {"hostname": "n1"}}),
                ("b/r.json", {"host": {"hostname": "n1"}}),
                ("c/n2.json", {"host": {"hostname": "n2"}}), ("d/x.json", {"host": {}})]
        self.assertEqual(fleet.host_names(docs), ["n1 (a/r.json)", "n1 (b/r.json)", "n2", "x.json"])


class Fleet(unittest.TestCase):
    """Ten hosts whose figures scatter within 1 %, one of them with slow memory."""

    SLOW = "node-07"

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.paths = []
        for i in range(10):
            name = f"node-{i:02d}"
            doc = host(name, factor=1 + (i - 4.5) * 0.002,
                       latency_factor=1.4 if name == cls.SLOW else 1.0)
            path = os.path.join(cls.dir.name, f"{name}.json")
            with open(path, "w") as f:
                json.dump(doc, f)
            cls.paths.append(path)
        cls.csv = os.path.join(cls.dir.name, "out", "fleet.csv")
        os.mkdir(os.path.dirname(cls.csv))
        cls.done = subprocess.run([sys.executable, FLEET, *cls.paths, "--csv", cls.csv],
                                  capture_output=True, text=True)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_only_the_slow_host_is_flagged(self):
        self.assertEqual((self.done.returncode, self.done.stderr), (0, ""))
        lines = self.done.stdout.splitlines()
        flagged = {}
        for figure, line in zip(lines, lines[1:]):
            if line.startswith("  "):
                flagged[figure.split(":")[0]] = line.split(":")[0].strip()
        self.assertEqual(set(flagged.values()), {self.SLOW})
        self.assertEqual(sorted(flagged), sorted(
            f"latency target=1 cpu_node=0 mode={mode} {field}"
            for mode in ("delayed-2000ns-sequential page_size=default", "burst-sequential")
            for field in LATENCY_FIELDS))
        self.assertIn("latency target=1 cpu_node=0 mode=burst-sequential average_ns: median "
                      "120.00 ns over 10 of 10 hosts", self.done.stdout)
        self.assertRegex(self.done.stdout, r"\n  node-07: 168\.\d\d ns, \+\d+\.\d MADs\n")
        self.assertTrue(self.done.stdout.endswith("\nflagged: node-07 (8 figures)\n"))

    def test_csv_has_every_host_and_figure(self):
        with open(self.csv, newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["host", "kind", "target", "cpu_node", "mix", "mode", "delay",
                                   "page_size", "width", "size", "cores", "cpus", "figure",
                                   "value", "unit", "flagged"])
        body = [dict(zip(rows[0], row)) for row in rows[1:]]
        self.assertEqual(len(body), 10 * 26)
        self.assertEqual({(r["host"], r["kind"]) for r in body if r["flagged"] == "true"},
                         {(self.SLOW, "latency")})
        self.assertEqual(sum(r["flagged"] == "true" for r in body), 8)
        burst = [r for r in body if r["host"] == self.SLOW and r["mode"] == "burst-sequential"
                 and r["figure"] == "average_ns"]
        self.assertEqual([(r["target"], r["cpu_node"], r["unit"]) for r in burst],
                         [("1", "0", "ns")])
        self.assertAlmostEqual(float(burst[0]["value"]), 120.0 * 1.005 * 1.4)
        # Renamed into place: nothing else in the directory.
        self.assertEqual(os.listdir(os.path.dirname(self.csv)), ["fleet.csv"])

    def test_unusable_input_is_refused(self):
        truncated = os.path.join(self.dir.name, "truncated.json")
        with open(self.paths[0]) as f, open(truncated, "w") as out:
            out.write(f.read()[:200])
        run = subprocess.run([sys.executable, FLEET, *self.paths[1:], truncated],
                             capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout), (2, ""))
        self.assertRegex(run.stderr, f"^mivo-fleet: {truncated}: not valid JSON, truncated or "
                         "damaged [^\n]*\n$")


if __name__ == "__main__":
    unittest.main()
