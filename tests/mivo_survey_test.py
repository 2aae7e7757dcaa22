#!/usr/bin/python3
"""The survey's part of the report on a small document built here: the
headline figures are the records' own (a median, the knee, the handoff
range worked out here), and each note appears exactly when its figure
crosses its bound, with that figure in it."""
import copy
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import mivo_survey  # noqa: E402

TARGET = {"index": 0, "kind": "node", "node": 0}
READS = {"read": 1, "write": 0, "non_temporal": False}


def document():
    """Nothing to note: quiet, placed, huge pages, a knee near the peak, steady samples."""
    placement = {"buffer_bytes": 256 << 20, "huge_page_percent": 100.0, "page_size": "2m",
                 "on_intended_node_percent": 100.0}
    quiet = {"lost_pct": 0.5, "bound_pct": 2.0}
    return {
        "complete": True,
        "survey": {"budget_s": 300, "total_s": 250, "least_s": 100, "cuts": [], "items": [],
                   "complete": True},
        "measurements": [
            {"kind": "latency", "target": TARGET, "cpu_node": 0, "mode": "delayed",
             "pattern": "random", "average_ns": 100.0, "placement": placement,
             "disturbance": dict(quiet),
             "firmware": {"read_latency_ns": 90, "deviation_percent": 11.1}},
            {"kind": "sweep", "target": TARGET, "mode": "burst", "disturbance": dict(quiet),
             "levels": [{"name": "L1", "bytes": 32768}, {"name": "memory", "bytes": None}],
             "points": [{"level": "L1", "average_ns": 1.0}, {"level": "L1", "average_ns": 3.0},
                        {"level": "L1", "average_ns": 2.0},
                        {"level": "memory", "average_ns": 90.0}]},
            {"kind": "bandwidth_sweep", "target": TARGET, "mix": READS, "cores": 1,
             "disturbance": dict(quiet),
             "levels": [{"name": "L1", "bytes": 32768}, {"name": "memory", "bytes": None}],
             "points": [{"level": "L1", "mbps": 300000.0}, {"level": "L1", "mbps": 100000.0},
                        {"level": "L1", "mbps": 200000.0}, {"level": "memory", "mbps": 40000.0}]},
            {"kind": "bandwidth", "target": TARGET, "mix": READS, "average_mbps": 100000.0,
             "min_mbps": 98000.0, "max_mbps": 102000.0, "disturbance": dict(quiet)},
            {"kind": "loaded_latency", "target": TARGET, "mix": READS,
             "max_bandwidth_mbps": 95000.0, "disturbance": dict(quiet),
             "curve": [{"bandwidth_mbps": 95000.0, "latency_ns": 400.0},
                       {"bandwidth_mbps": 10000.0, "latency_ns": 100.0},
                       {"bandwidth_mbps": 80000.0, "latency_ns": 190.0},
                       {"bandwidth_mbps": 90000.0, "latency_ns": 250.0}]},
            {"kind": "c2c", "disturbance": dict(quiet),
             "pairs": [{"cpus": [0, 1], "relation": "llc", "median_ns": 40.0},
                       {"cpus": [0, 2], "relation": "llc", "median_ns": 50.0},
                       {"cpus": [0, 8], "relation": "remote", "median_ns": 120.0}]},
        ],
    }


def headline(doc, group, what):
    (value,) = [v for g, w, v, _, _ in mivo_survey.headlines(doc) if g == group and w == what]
    return value


class Headlines(unittest.TestCase):
    def test_values_are_the_records(self):
        doc = document()
        self.assertEqual(headline(doc, "idle latency", "node 0 -> memory 0, delayed random"), 100.0)
        self.assertEqual(headline(doc, "cache and memory latency", "L1 (burst)"), 2.0)  # median
        self.assertEqual(headline(doc, "cache and memory bandwidth", "L1 (1 load core)"),
                         200000.0)  # median
        self.assertEqual(headline(doc, "peak bandwidth", "memory 0, mix 1:0"), 100000.0)
        # The curve from the lightest load up: idle 100 ns, first at 200 ns or more is 250.
        self.assertEqual(headline(doc, "loaded-latency knee", "memory 0, mix 1:0: bandwidth"),
                         90000.0)
        self.assertEqual(headline(doc, "handoff", "llc: fastest of 2"), 40.0)
        self.assertEqual(headline(doc, "handoff", "llc: slowest of 2"), 50.0)
        self.assertEqual(headline(doc, "firmware against measured",
                                  "latency of memory 0: stated"), 90)


def vm_c2c(moved_to_sysfs=False):
    """Four processors that sysfs gives one cache; the handoffs find 0+1 and
    2+3 near, the rest far (or, moved_to_sysfs, the one group sysfs names)."""
    places = [{"cpu": cpu, "llc": 0} for cpu in range(4)]
    pairs = [{"cpus": [a, b], "relation": "llc", "median_ns": 50.0 + a + b if a // 2 == b // 2
              else 200.0 + a + b, "near": a // 2 == b // 2}
             for a in range(4) for b in range(a + 1, 4)]
    groups = {"found": True, "gap_ns": [55.0, 201.0], "groups": [[0, 1], [2, 3]], "alone": [],
              "differs_from_sysfs": True}
    if moved_to_sysfs:
        groups.update(groups=[[0, 1, 2, 3]], differs_from_sysfs=False)
    return {"kind": "c2c", "processors": places, "pairs": pairs, "measured_groups": groups}


class MeasuredGroups(unittest.TestCase):
    def test_handoffs_within_and_across_the_measured_groups(self):
        doc = document()
        doc["measurements"][4] = vm_c2c()
        # Near pairs 0+1 and 2+3: 51 and 55 ns; the four far ones 202 to 204 ns.
        self.assertEqual(headline(doc, "handoff", "within a measured group: fastest of 2"), 51.0)
        self.assertEqual(headline(doc, "handoff", "within a measured group: slowest of 2"), 55.0)
        self.assertEqual(headline(doc, "handoff", "across measured groups: fastest of 4"), 202.0)
        self.assertEqual(headline(doc, "handoff", "across measured groups: slowest of 4"), 204.0)

    def test_a_note_where_the_groups_are_not_sysfs_caches(self):
        doc = document()
        doc["measurements"][4] = vm_c2c()
        (note,) = mivo_survey.notes(doc)
        self.assertIn("The handoffs measured 2 caches (2 groups and 0 processors alone) where "
                      "sysfs describes one last-level cache for processors 0-3", note[0])
        self.assertIn("--cache-groups", note[0])
        self.assertEqual(note[1], "groups 0-1 | 2-3; near pairs up to 55.00 ns, far ones from "
                                  "201.00 ns")
        doc["measurements"][4] = vm_c2c(moved_to_sysfs=True)
        self.assertEqual(mivo_survey.notes(doc), [])


class Notes(unittest.TestCase):
    def test_a_quiet_document_has_none(self):
        self.assertEqual(mivo_survey.notes(document()), [])

    def test_each_note_with_its_figure(self):
        cases = [
            ("firmware", lambda d: d["measurements"][0]["firmware"].update(deviation_percent=40.0),
             "40 % above the firmware", "deviation_percent 40.00"),
            ("disturbed", lambda d: d["measurements"][3]["disturbance"].update(lost_pct=12.5),
             "disturbed", "lost_pct 12.50 (bound 2.00)"),
            ("wrong node", lambda d: d["measurements"][0]["placement"].update(
                on_intended_node_percent=60.0), "partly on another node",
             "on_intended_node_percent 60.00"),
            ("page walks", lambda d: d["measurements"][0]["placement"].update(
                page_size="default", huge_page_percent=0.0), "page walks",
             "huge_page_percent 0.00 of 256 MiB"),
            ("early knee", lambda d: d["measurements"][4]["curve"][3].update(
                bandwidth_mbps=30000.0), "doubles at 30 % of the peak", "knee 30000.00 MB/s"),
            ("handoff", lambda d: d["measurements"][5]["pairs"][1].update(median_ns=130.0),
             "Processors 0,2 share a llc cache", "median_ns 130.00 against 120.00"),
            ("unstable", lambda d: d["measurements"][3].update(min_mbps=80000.0),
             "unstable across its samples", "samples 80000.00 to 102000.00"),
        ]
        for name, change, text, figure in cases:
            with self.subTest(name):
                doc = copy.deepcopy(document())
                change(doc)
                found = mivo_survey.notes(doc)
                self.assertEqual(len(found), 1, found)
                self.assertIn(text, found[0][0])
                self.assertIn(figure, found[0][1])

    def test_incomplete_banner_counts_the_finished(self):
        doc = document()
        self.assertEqual(mivo_survey.incomplete_html(doc), "")
        doc["complete"] = False
        doc["survey"]["items"] = [{"status": "done"}, {"status": "interrupted"},
                                  {"status": "not run"}]
        self.assertIn("1 of 3 measurements finished", mivo_survey.incomplete_html(doc))


if __name__ == "__main__":
    unittest.main()
