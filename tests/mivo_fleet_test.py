#!/usr/bin/python3
"""mivo-fleet on documents of many hosts built from one small recorded
document: the hosts far from the median of a figure and no other, the rule
where all hosts agree exactly, the CSV of every host's figures, and the
refusal of unusable input."""
import collections
import copy
import csv
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "scripts")
FLEET = os.path.join(SCRIPTS, "mivo-fleet")

sys.path.insert(0, HERE)
sys.path.insert(0, SCRIPTS)
import mivo_figures  # noqa: E402
import mivo_survey  # noqa: E402
from mivo_compare_test import BASE, disturb, repeated, scale, with_lost_time  # noqa: E402

LATENCY_FIELDS = ("average_ns", "median_ns", "p99_ns", "p999_ns")


def host(name, factor=1.0, latency_factor=1.0, rounds=None):
    """The fixture as measured on host name: every figure times factor, the
    latency figures also times latency_factor; with rounds, as a
    --repeat run of rounds whose figures are those times rounds[r]."""
    doc = copy.deepcopy(BASE)
    doc["host"]["hostname"] = name
    if rounds:
        repeated(doc, rounds)
    return scale(scale(doc, factor), latency_factor, kind="latency")


class Outliers(unittest.TestCase):
    """Median, median absolute deviation and the hosts beyond three of them."""

    def test_hosts_far_from_the_median(self):
        outliers = mivo_figures.outliers
        spread = {f"h{i}": 100.0 + i for i in range(9)}
        # Five hosts 2 apart and a sixth x at 104 or above: median (100 + 102)
        # / 2 = 101, distances 5 3 1 1 3 and x - 101 >= 3, MAD (3 + 3) / 2 = 3,
        # three MADs 9. With x at 96 or below: median (98 + 100) / 2 = 99,
        # distances 3 1 1 3 5 and 99 - x >= 3, MAD 3 again.
        five = {"a": 96.0, "b": 98.0, "c": 100.0, "d": 102.0, "e": 104.0}
        # Four hosts, three of them equal: median 100, MAD 0.
        flat = {"a": 100.0, "b": 100.0, "c": 100.0}
        # (values, median, MAD, [(host, deviation in MADs or None, per cent)])
        cases = (
            (dict(spread, slow=150.0), 104.5, 2.5, [("slow", 18.2, 43.5)]),
            (dict(spread, fast=80.0), 103.5, 2.5, [("fast", -9.4, -22.7)]),
            (spread, 104.0, 2.0, []),
            # Exactly three MADs away is not beyond them.
            ({"a": 10, "b": 11, "c": 9, "d": 10, "e": 13}, 10, 1, []),
            (dict(five, x=110.0), 101.0, 3.0, []),
            (dict(five, x=90.0), 99.0, 3.0, []),
            # 9.03 / 3 = 3.01 MADs; 9.03 / 101 = 8.94 %, 9.03 / 99 = 9.12 %.
            (dict(five, x=110.03), 101.0, 3.0, [("x", 3.0, 8.9)]),
            (dict(five, x=89.97), 99.0, 3.0, [("x", -3.0, -9.1)]),
            # 30 / 3 = 10 MADs.
            (dict(five, x=131.0), 101.0, 3.0, [("x", 10.0, 29.7)]),
            (dict(five, x=69.0), 99.0, 3.0, [("x", -10.0, -30.3)]),
            # No spread: only a difference beyond 5 % counts.
            (dict(flat, d=104.9), 100.0, 0.0, []),
            (dict(flat, d=95.1), 100.0, 0.0, []),
            (dict(flat, d=105.1), 100.0, 0.0, [("d", None, 5.1)]),
            (dict(flat, d=94.9), 100.0, 0.0, [("d", None, -5.1)]),
            (dict(flat, d=94.0), 100.0, 0.0, [("d", None, -6.0)]),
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
        fleet = mivo_figures
        docs = [("a/r.json", {"host": {"hostname": "n1"}}),
                ("b/r.json", {"host": {"hostname": "n1"}}),
                ("c/n2.json", {"host": {"hostname": "n2"}}), ("d/x.json", {"host": {}})]
        self.assertEqual(fleet.host_names(docs), ["n1 (a/r.json)", "n1 (b/r.json)", "n2", "x.json"])


class RunsOfOneHost(unittest.TestCase):
    """Four documents of three hosts, node-01 measured twice (once from a
    directory of its own): counted as three hosts with four runs, each run
    named by its file. The c2c figure is disturbed everywhere."""

    def test_hosts_are_counted_by_name_and_their_runs_apart(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "again"))
            paths = [os.path.join(tmp, name) for name in
                     ("node-01.json", "again/node-01.json", "node-02.json", "node-03.json")]
            for path in paths:
                with open(path, "w") as f:
                    json.dump(disturb(host(os.path.basename(path)[:-5]), kind="c2c"), f)
            done = subprocess.run([sys.executable, FLEET, *paths], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0], f"3 hosts, 4 runs: node-01 ({paths[0]}), node-01 ({paths[1]}), "
                                   "node-02, node-03")
        medians = [line for line in lines if ": median " in line]
        self.assertTrue(medians)
        # Four equal runs: median the fixture's, MAD 0, nobody stands out.
        self.assertEqual([line for line in medians
                          if not line.endswith(" over 3 of 3 hosts (4 runs), MAD 0.00")], [])
        self.assertIn("c2c cpus=0+2 median_ns: disturbed on all 3 hosts that measured it (4 runs)",
                      lines)


class Fleet(unittest.TestCase):
    """Ten hosts whose figures scatter within 1 %, one of them with slow memory
    and one that measured in two rounds."""

    SLOW = "node-07"

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.paths = []
        for i in range(10):
            name = f"node-{i:02d}"
            doc = host(name, factor=1 + (i - 4.5) * 0.002,
                       latency_factor=1.4 if name == cls.SLOW else 1.0,
                       rounds=[0.999, 1.001] if i == 3 else None)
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
            f"latency target=1 cpu_node=0 mode={mode} pattern=sequential {page_size}"
            f"size=2147483648 stride=64 {field}"
            for mode, page_size in (("delayed-2000ns", "page_size=default "), ("burst", ""))
            for field in LATENCY_FIELDS))
        # The rounds of the repeated run are no figures of their own.
        medians = [line for line in lines if ": median " in line]
        self.assertEqual(len(medians), 35)
        self.assertEqual([line for line in medians if " over 10 of 10 hosts, " not in line], [])
        self.assertIn("latency target=1 cpu_node=0 mode=burst pattern=sequential size=2147483648 "
                      "stride=64 average_ns: median 120.00 ns over 10 of 10 hosts",
                      self.done.stdout)
        self.assertRegex(self.done.stdout, r"\n  node-07: 168\.\d\d ns, \+\d+\.\d MADs\n")
        self.assertTrue(self.done.stdout.endswith("\nflagged: node-07 (8 figures)\n"))

    def test_csv_has_every_host_and_figure(self):
        with open(self.csv, newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["host", "kind", "target", "cpu_node", "mode", "pattern",
                                   "delay", "mix", "width", "lines", "page_size", "size",
                                   "stride", "cores", "cpus", "round", "figure", "value", "unit",
                                   "flagged", "disturbed"])
        body = [dict(zip(rows[0], row)) for row in rows[1:]]
        self.assertEqual(len(body), 10 * 35)
        self.assertEqual({r["round"] for r in body}, {""})
        self.assertEqual({(r["host"], r["kind"]) for r in body if r["flagged"] == "true"},
                         {(self.SLOW, "latency")})
        self.assertEqual(sum(r["flagged"] == "true" for r in body), 8)
        self.assertEqual({r["disturbed"] for r in body}, {"false"})
        burst = [r for r in body if r["host"] == self.SLOW and r["kind"] == "latency"
                 and r["mode"] == "burst" and r["figure"] == "average_ns"]
        self.assertEqual([(r["target"], r["cpu_node"], r["pattern"], r["size"], r["unit"])
                          for r in burst], [("1", "0", "sequential", "2147483648", "ns")])
        self.assertAlmostEqual(float(burst[0]["value"]), 120.0 * 1.005 * 1.4)
        # Renamed into place: nothing else in the directory.
        self.assertEqual(os.listdir(os.path.dirname(self.csv)), ["fleet.csv"])

    def test_unusable_input_is_refused(self):
        with open(self.paths[0]) as f:
            text = f.read()
        older = json.loads(text)
        del older["figures"]
        # (contents of the last host's document, the message after its name)
        cases = (
            (text[:200], "not valid JSON, truncated or damaged "),
            (json.dumps(older), "no \"figures\" list: written by an older mivo, whose figures "
                                "are keyed otherwise; measure again with this mivo"),
        )
        unusable = os.path.join(self.dir.name, "unusable.json")
        for contents, message in cases:
            with open(unusable, "w") as out:
                out.write(contents)
            run = subprocess.run([sys.executable, FLEET, *self.paths[1:], unusable],
                                 capture_output=True, text=True)
            self.assertEqual((run.returncode, run.stdout), (2, ""), message)
            self.assertRegex(run.stderr, f"^mivo-fleet: {re.escape(unusable)}: "
                             f"{re.escape(message)}[^\n]*\n$")


class DisturbedHosts(unittest.TestCase):
    """The ten hosts again, node-07's latency slow while other work ran on it
    (disturbed) and node-02's slow on a quiet machine; every host's
    core-to-core figure disturbed; node-05 lost 40 % of its latency
    measurements' time but stayed within the bound (not that the bound
    would be so wide: the share lost is no figure of the memory)."""

    SLOW, DISTURBED = "node-02", "node-07"
    BURST_AVERAGE = ("latency target=1 cpu_node=0 mode=burst pattern=sequential "
                     "size=2147483648 stride=64 average_ns")

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        paths = []
        for i in range(10):
            name = f"node-{i:02d}"
            doc = disturb(host(name, factor=1 + (i - 4.5) * 0.002,
                               latency_factor=1.4 if name in (cls.SLOW, cls.DISTURBED) else 1.0),
                          kind="c2c")
            if name == cls.DISTURBED:
                disturb(doc, kind="latency")
            with_lost_time(doc, 40.0 if i == 5 else 0.1)
            paths.append(os.path.join(cls.dir.name, f"{name}.json"))
            with open(paths[-1], "w") as f:
                json.dump(doc, f)
        cls.csv = os.path.join(cls.dir.name, "fleet.csv")
        cls.done = subprocess.run([sys.executable, FLEET, *paths, "--csv", cls.csv],
                                  capture_output=True, text=True)
        cls.lines = cls.done.stdout.splitlines()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def below(self, heading):
        """The host lines under the figure line that starts with heading."""
        at = next(i for i, line in enumerate(self.lines) if line.startswith(heading + ": "))
        out = []
        for line in self.lines[at + 1:]:
            if not line.startswith("  "):
                break
            out.append(line.split(":")[0].strip() + (" disturbed" if line.endswith(
                ", disturbed") else ""))
        return self.lines[at], out

    def test_a_disturbed_host_is_listed_apart_and_moves_no_median(self):
        self.assertEqual((self.done.returncode, self.done.stderr), (0, ""))
        line, hosts = self.below(self.BURST_AVERAGE)
        # Nine quiet hosts: factors 0.991 0.993 0.997 0.999 1.001 1.003 1.007
        # 1.009 and node-02's 0.995 * 1.4; the middle one is 1.001, 120.12 ns.
        # With node-07's 1.005 * 1.4 it would be 1.003. Distances 0 .002 .002
        # .004 .006 .008 .008 .010 .392: MAD 0.006 * 120 = 0.72 ns.
        self.assertEqual(line, f"{self.BURST_AVERAGE}: median 120.12 ns over 9 of 10 hosts "
                               "(1 disturbed left out), MAD 0.72")
        self.assertEqual(hosts, [self.SLOW, f"{self.DISTURBED} disturbed"])
        self.assertIn(f"  {self.DISTURBED}: 168.84 ns, disturbed", self.lines)

    def test_a_figure_disturbed_everywhere_is_judged_nowhere(self):
        line, hosts = self.below("c2c cpus=0+2 median_ns")
        self.assertEqual(line, "c2c cpus=0+2 median_ns: disturbed on all 10 hosts that measured it")
        self.assertEqual(hosts, [f"node-{i:02d} disturbed" for i in range(10)])

    def test_flagged_and_disturbed_hosts_are_named_apart(self):
        self.assertEqual(self.lines[-2], f"flagged: {self.SLOW} (8 figures)")
        self.assertNotIn("lost_pct", self.done.stdout)
        self.assertEqual(self.lines[-1], f"disturbed (measure again on a quiet machine): "
                         f"{self.DISTURBED} (9 figures), " +
                         ", ".join(f"node-{i:02d} (1 figure)" for i in range(10) if i != 7))
        with open(self.csv, newline="") as f:
            body = list(csv.DictReader(f))
        marked = collections.Counter((r["host"], r["kind"]) for r in body
                                     if r["disturbed"] == "true")
        expected = collections.Counter({(f"node-{i:02d}", "c2c"): 1 for i in range(10)})
        expected[(self.DISTURBED, "latency")] = 8
        self.assertEqual(marked, expected)
        self.assertEqual({(r["host"], r["kind"]) for r in body if r["flagged"] == "true"},
                         {(self.SLOW, "latency")})


GUIDE = os.path.join(HERE, "..", "docs", "fleet.md")
FLEET_DOCUMENTS = os.path.join(HERE, "testdata", "report_fleet")


class Guide(unittest.TestCase):
    """docs/fleet.md's report section, run as written on the recorded
    documents of six nodes: what it shows is what the scripts print."""

    @classmethod
    def setUpClass(cls):
        with open(GUIDE) as f:
            cls.section = f.read().split("## Reading the report", 1)[1]

    def run_here(self, directory, command):
        """A command line of the guide, its script from this tree and its
        patterns expanded in directory."""
        words = command.split()
        args = []
        for word in words[1:]:
            found = sorted(glob.glob(os.path.join(directory, word)))
            args += [os.path.basename(p) for p in found] or [word]
        return subprocess.run([sys.executable, os.path.join(SCRIPTS, words[0]), *args],
                              cwd=directory, capture_output=True, text=True)

    def test_the_examples_print_what_the_guide_shows(self):
        # Each example is an indented command followed by a block of its output.
        examples = re.findall(r"\n    (mivo-\S+ [^\n]+)\n\n```\n(.*?)```", self.section, re.S)
        self.assertEqual([c.split()[0] for c, _ in examples], ["mivo-fleet", "mivo-compare"])
        with tempfile.TemporaryDirectory() as d:
            for name in os.listdir(FLEET_DOCUMENTS):
                shutil.copy(os.path.join(FLEET_DOCUMENTS, name), d)
            for command, shown in examples:
                done = self.run_here(d, command)
                self.assertEqual(done.stdout, shown, command)
                # The compare example finds a worse figure, as the guide says.
                self.assertEqual(done.returncode, 1 if command.startswith("mivo-compare") else 0)
            with open(os.path.join(d, "fleet.csv")) as f:
                header = f.readline().strip()
        columns = re.search(r"the key columns\n`([a-z_,]+)`", self.section).group(1)
        self.assertEqual(header, f"host,{columns},value,unit,flagged,disturbed")

    def test_the_disturbed_node_reads_as_the_guide_quotes_it(self):
        paragraph = self.section.split("A node whose figure was disturbed", 1)[1].split("\n\n")[0]
        quoted = re.findall(r"`([^`]+)`", paragraph)
        self.assertEqual(len(quoted), 3)
        with tempfile.TemporaryDirectory() as d:
            for name in os.listdir(FLEET_DOCUMENTS):
                shutil.copy(os.path.join(FLEET_DOCUMENTS, name), d)
            # node-02 as it reads with other work on its processors: slower, and marked.
            with open(os.path.join(FLEET_DOCUMENTS, "node-02.json")) as f:
                noisy = json.load(f)
            noisy["host"]["hostname"] = "node-07"
            for f in noisy["figures"]:
                if f["key"]["kind"] == "latency":
                    f["disturbed"] = True
            with open(os.path.join(d, "node-07.json"), "w") as f:
                json.dump(scale(noisy, 1.6, kind="latency"), f)
            done = self.run_here(d, "mivo-fleet node-*.json")
        for text in quoted:
            self.assertIn(text, done.stdout)


class SurveyHeadlines(unittest.TestCase):
    """Surveys of five hosts, one with memory 30 % slower: each headline
    figure's median and MAD over the hosts and the host beyond three MADs,
    worked out here from the records' own figures; a host whose record was
    disturbed is left out of the figure's median."""

    FACTORS = {"h1": 1.0, "h2": 1.02, "h3": 0.99, "h4": 1.01, "slow": 1.30}
    DELAYED = ("idle latency", "node 0 -> memory 1, delayed sequential")
    PEAK = ("peak bandwidth", "memory 1, mix 2:1 non-temporal")

    @staticmethod
    def documents(disturbed=()):
        with open(os.path.join(HERE, "testdata", "result_every_kind.json")) as f:
            base = json.load(f)
        base["survey"] = {"budget_s": 300, "total_s": 290, "least_s": 100, "cuts": [],
                          "items": [], "complete": True}
        docs = []
        for name, factor in SurveyHeadlines.FACTORS.items():
            doc = copy.deepcopy(base)
            doc["host"]["hostname"] = name
            for record in doc["measurements"]:
                if record["kind"] == "latency":
                    record["average_ns"] *= factor
                    if name in disturbed:
                        record["disturbance"] = dict(record.get("disturbance") or {},
                                                     disturbed=True)
            docs.append(doc)
        return docs

    def judged(self, rows, key):
        (row,) = [r for r in rows if (r[0], r[1]) == key]
        return row

    def test_median_mad_and_the_slow_host(self):
        docs = self.documents()
        rows = mivo_survey.fleet_headlines(list(self.FACTORS), docs)
        # 140.5 ns times 0.99, 1.0, 1.01, 1.02, 1.30: median 1.01 of it, the
        # distances 0.02, 0.01, 0, 0.01, 0.29 have the median 0.01.
        _, _, unit, count, disturbed, median, mad, found = self.judged(rows, self.DELAYED)
        self.assertEqual((unit, count, disturbed), ("ns", 5, {}))
        self.assertAlmostEqual(median, 140.5 * 1.01)
        self.assertAlmostEqual(mad, 1.405)
        self.assertEqual([o.host for o in found], ["slow"])
        self.assertAlmostEqual(found[0].deviation, 29.0)
        # Bandwidth the same everywhere: MAD 0, nobody out.
        _, _, _, count, _, median, mad, found = self.judged(rows, self.PEAK)
        self.assertEqual((count, median, mad, found), (5, 20050.0, 0.0, []))

    def test_a_disturbed_host_is_left_out(self):
        rows = mivo_survey.fleet_headlines(list(self.FACTORS), self.documents(disturbed=("h2",)))
        # 0.99, 1.0, 1.01, 1.30: median 1.005, distances 0.015, 0.005, 0.005,
        # 0.295, MAD 0.01; the slow host 29.5 MADs out.
        _, _, _, count, disturbed, median, mad, found = self.judged(rows, self.DELAYED)
        self.assertEqual((count, list(disturbed)), (4, ["h2"]))
        self.assertAlmostEqual(median, 140.5 * 1.005)
        self.assertAlmostEqual(mad, 1.405)
        self.assertEqual([o.host for o in found], ["slow"])
        self.assertAlmostEqual(found[0].deviation, 29.5)

    def test_fleet_and_report_print_them(self):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for doc in self.documents():
                paths.append(os.path.join(d, doc["host"]["hostname"] + ".json"))
                with open(paths[-1], "w") as f:
                    json.dump(doc, f)
            done = subprocess.run([FLEET] + paths, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            lines = done.stdout.splitlines()
            self.assertEqual(lines[1], "survey headlines:")
            at = lines.index("  idle latency: node 0 -> memory 1, delayed sequential: median "
                             "141.91 ns over 5 of 5 hosts, MAD 1.41")
            self.assertEqual(lines[at + 1], "    slow: 182.65 ns, +29.0 MADs")
            self.assertIn("flagged in the survey headlines: slow (2 figures)", lines)
            out = os.path.join(d, "fleet.html")
            report = subprocess.run([os.path.join(SCRIPTS, "mivo-report"), "-o", out] + paths,
                                    capture_output=True, text=True)
            self.assertEqual(report.returncode, 0, report.stderr)
            with open(out) as f:
                page = f.read()
        table = page.split('<table class="fleet-headlines">', 1)[1].split("</table>", 1)[0]
        row = [r for r in table.split("<tr") if "delayed sequential" in r][0]
        self.assertIn(f'data-value="{140.5 * 1.01!r}"', row)
        self.assertIn("slow (182.65 ns, +29.0 MADs)", row)


if __name__ == "__main__":
    unittest.main()
