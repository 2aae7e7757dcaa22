#!/usr/bin/python3
"""mivo-plot on a recorded document with two memory targets: the three kinds
of plot in both formats, one series per target, percentiles where they belong."""
import os
import re
import subprocess
import sys
import tempfile
import json
import collections
import statistics
import unittest
import unittest.mock

import jsonschema
import numpy.testing

HERE = os.path.dirname(os.path.abspath(__file__))
PLOT = os.path.join(HERE, "..", "scripts", "mivo-plot")
FIXTURE = os.path.join(HERE, "testdata", "result_two_targets.json")
RESULT_SCHEMA = os.path.join(HERE, "..", "docs", "result.schema.json")

sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import mivo_figures  # noqa: E402
import mivo_plot  # noqa: E402


SAVE = mivo_plot.save


def load_plot():
    """The plot module, its state as a fresh import leaves it: tests replace
    its writer and set what it reads of a document."""
    mivo_plot.MARKS.update(incomplete=None, summaries=mivo_figures.Summaries({}))
    mivo_plot.save = SAVE
    return mivo_plot


class MivoPlot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.plotted = subprocess.run([sys.executable, PLOT, FIXTURE, "-o", cls.dir.name],
                                 capture_output=True, text=True)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def svg(self, stem):
        with open(os.path.join(self.dir.name, stem + ".svg")) as f:
            return f.read()

    def test_writes_every_kind_as_svg_and_png(self):
        self.assertEqual(self.plotted.returncode, 0, self.plotted.stderr)
        expected = {f"{stem}.{ext}" for stem in ("loaded_latency", "latency_0", "latency_1",
                                                  "bandwidth") for ext in ("svg", "png")}
        self.assertEqual(set(os.listdir(self.dir.name)), expected)
        for name in expected:
            self.assertGreater(os.path.getsize(os.path.join(self.dir.name, name)), 1000, name)

    def test_loaded_latency_has_one_series_per_target_with_units(self):
        svg = self.svg("loaded_latency")
        self.assertEqual(re.findall(r'id="(series-memory-\d+)"', svg),
                         ["series-memory-0", "series-memory-1"])
        self.assertIn("bandwidth [MB/s]", svg)
        self.assertIn("average latency [ns]", svg)

    def test_latency_marks_each_percentile_at_its_value(self):
        # (plot, median, 99th, 99.9th) of the fixture's two latency measurements
        for stem, median, p99, p999 in (("latency_0", 250, 320, 410), ("latency_1", 380, 470, 600)):
            svg = self.svg(stem)
            for key, value in (("median_ns", median), ("p99_ns", p99), ("p999_ns", p999)):
                self.assertIn(f'id="{key}-{value}"', svg, stem)
            self.assertIn(f"median: {median} ns", svg)
            self.assertIn(f"99.9th: {p999} ns", svg)
            self.assertIn("latency [ns]", svg)

    def test_percentile_lines_stand_at_the_documents_values(self):
        # The plotting code runs in-process and the drawn lines are read back
        # from the figure itself, so a swapped or mis-keyed mark shows.
        plot = load_plot()
        figures = []
        plot.save = lambda figure, out_dir, stem: figures.append(figure)
        with open(FIXTURE) as f:
            latency = [m for m in json.load(f)["measurements"] if m["kind"] == "latency"]
        for number, (m, marks) in enumerate(zip(latency, ({"median": 250, "99th": 320, "99.9th": 410},
                                                          {"median": 380, "99th": 470, "99.9th": 600}))):
            plot.plot_latency(number, m, self.dir.name)
            drawn = {}
            for line in figures[-1].axes[0].lines:
                xs = set(line.get_xdata())
                if len(xs) == 1:  # a vertical mark
                    drawn[line.get_label().split(":")[0]] = xs.pop()
            self.assertEqual(drawn, marks, f"latency_{number}")

    def test_bandwidth_has_one_series_per_mix(self):
        svg = self.svg("bandwidth")
        self.assertEqual(re.findall(r'id="(series-[^"]*)"', svg),
                         ["series-1R-memory-0", "series-2R1W-memory-0"])
        self.assertIn("bandwidth [MB/s]", svg)

    def test_names_every_kind_of_target(self):
        plot = load_plot()
        rows = [
            ({"index": 0, "kind": "node", "node": 2}, "memory #0 (node 2)"),
            ({"index": 1, "kind": "pmem", "path": "/mnt/p"}, "memory #1 (/mnt/p)"),
            ({"index": 0, "kind": "interleave", "weights": [{"node": 0, "weight": 3},
                                                            {"node": 2, "weight": 1}]},
             "memory #0 (interleave 0:3,2:1)"),
            ({"index": 0, "kind": "system"}, "memory #0 (system placement)"),
        ]
        for target, name in rows:
            self.assertEqual(plot.target_name(target), name)

    def test_refuses_a_document_of_another_kind(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as other:
            other.write('{"schema": "something-else"}')
            other.flush()
            run = subprocess.run([sys.executable, PLOT, other.name, "-o", self.dir.name],
                                 capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("is not a mivo result document", run.stderr)


def bandwidth_sweep_record(cores, mbps, levels, round_=None):
    """A bandwidth sweep curve over 16 KiB, 32 KiB, 64 KiB, ... one size per figure."""
    record = {"kind": "bandwidth_sweep", "target": {"index": 0, "kind": "system"},
              "mix": {"read": 1, "write": 0, "non_temporal": False}, "partial": False,
              "width_bits": 512, "page_size": "default", "cores": cores, "main_cpu": 0,
              "worker_cpus": list(range(1, cores + 1)), "point_seconds": 0.2,
              "levels_from": "sysfs",
              "levels": [{"name": n, "bytes": b} for n, b in levels] + [
                  {"name": "memory", "bytes": None}],
              "points": [{"bytes": 16384 << i, "mbps": v, "mbps_per_core": v / cores,
                          "level": "L1"} for i, v in enumerate(mbps)],
              "curve_steps": []}
    if round_:
        record["round"] = round_
    return record


class BandwidthSweepPlot(unittest.TestCase):
    """One plot per setting, a line per count of load cores, each curve's
    per-worker levels marked (a mark both share under the fewer cores), and
    the latency sweep of the same target beside it."""

    def setUp(self):
        self.one = bandwidth_sweep_record(1, [300000, 200000, 50000],
                                          [("L1", 49152), ("L3", 32 << 20)])
        self.two = bandwidth_sweep_record(2, [600000, 300000, 90000],
                                          [("L1", 49152), ("L3", 16 << 20)])

    def test_layout_has_a_curve_per_count_and_each_curves_levels(self):
        plot = load_plot()
        layout = plot.bandwidth_sweep_layout([self.two, self.one])
        self.assertEqual([(c.cores, c.sizes, c.mbps) for c in layout.curves],
                         [(1, [16384, 32768, 65536], [300000, 200000, 50000]),
                          (2, [16384, 32768, 65536], [600000, 300000, 90000])])
        self.assertEqual(layout.levels, [("L1", 49152, 1), ("L3", 16 << 20, 2),
                                         ("L3", 32 << 20, 1)])

    def test_curves_levels_and_the_latency_sweep_beside_them(self):
        plot = load_plot()
        figures = []
        plot.save = lambda figure, out_dir, stem: figures.append((stem, figure)) or [stem]
        latency = sweep_record([1, 3, 90], 0.5)
        document = {"measurements": [latency, self.one, self.two]}
        plot.plot_bandwidth_sweeps([self.one, self.two], ".", document)
        stem, figure = figures[0]
        self.assertEqual(stem, "bandwidth_sweep_0")
        left, right = figure.axes
        self.assertEqual((left.get_xscale(), left.xaxis.get_transform().base), ("log", 2))
        lines = {line.get_gid(): line for line in left.lines}
        for record in (self.one, self.two):
            line = lines[f"curve-{record['cores']}"]
            self.assertEqual(list(line.get_xdata()), [p["bytes"] for p in record["points"]])
            self.assertEqual(list(line.get_ydata()), [p["mbps"] for p in record["points"]])
        # Only the levels inside the sizes measured are marked.
        marks = sorted(gid for gid in lines if gid.startswith("level-"))
        self.assertEqual(marks, ["level-1-49152"])
        beside = {line.get_gid(): line for line in right.lines}
        self.assertEqual(list(beside["latency-average"].get_ydata()),
                         [p["average_ns"] for p in latency["points"]])

    def test_a_repeated_curve_is_the_medians_the_document_states(self):
        plot = load_plot()
        rounds = [bandwidth_sweep_record(1, v, [("L1", 49152)], round_=r)
                  for r, v in ((1, [100, 50]), (2, [120, 40]), (3, [110, 45]))]
        figures = [{"key": {"kind": "bandwidth_sweep", "size": str(16384 << i), "cores": "1",
                            "round": r}, "figure": "mbps", "value": m["points"][i]["mbps"]}
                   for r, m in ((1, rounds[0]), (2, rounds[1]), (3, rounds[2]))
                   for i in range(2)]
        figures += [{"key": {"kind": "bandwidth_sweep", "size": str(16384 << i), "cores": "1",
                             "round": ""}, "figure": "mbps", "value": v}
                    for i, v in enumerate((110, 45))]
        plot.MARKS["summaries"] = mivo_figures.Summaries({"figures": figures})
        curve, = plot.bandwidth_sweep_layout(rounds).curves
        self.assertEqual((curve.sizes, curve.mbps), ([16384, 32768], [110, 45]))
        self.assertEqual([r for r, _, _ in curve.rounds], [1, 2, 3])


class SweepPlot(unittest.TestCase):
    """A sweep of a virtual machine: the average where the document has it, the
    levels found from its curve marked at their sizes, sizes on a base-2 axis."""

    def test_average_levels_and_axis_come_from_the_document(self):
        fixture = os.path.join(HERE, "testdata", "result_sweep.json")
        with open(fixture) as f:
            sweep = json.load(f)["measurements"][0]
        plot = load_plot()
        figures = []
        plot.save = lambda figure, out_dir, stem: figures.append((stem, figure)) or []
        plot.plot_sweep(0, sweep, ".")
        stem, figure = figures[0]
        self.assertEqual(stem, "sweep_0")
        ax = figure.axes[0]
        self.assertEqual(ax.get_xscale(), "log")
        self.assertEqual(ax.xaxis.get_transform().base, 2)
        lines = {line.get_gid(): line for line in ax.lines}
        average = lines["series-average"]
        self.assertEqual(list(average.get_xdata()), [p["bytes"] for p in sweep["points"]])
        self.assertEqual(list(average.get_ydata()), [p["average_ns"] for p in sweep["points"]])
        marks = sorted(int(line.get_xdata()[0]) for gid, line in lines.items()
                       if gid and gid.startswith("level-"))
        self.assertEqual(marks, [11584, 46336, 524288, 5931584])

    def test_writes_the_sweep_as_svg_and_png(self):
        fixture = os.path.join(HERE, "testdata", "result_sweep.json")
        with tempfile.TemporaryDirectory() as out:
            run = subprocess.run([sys.executable, PLOT, fixture, "-o", out], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(sorted(os.listdir(out)), ["sweep_0.png", "sweep_0.svg"])
            with open(os.path.join(out, "sweep_0.svg")) as f:
                svg = f.read()
        self.assertIn('id="band-median-p99"', svg)
        self.assertIn("working set", svg)
        self.assertIn("level 3: 512 KiB", svg)


NAN = float("nan")


def sweep_record(medians, step, levels=(("L1", 32768), ("memory", None)), curve_steps=(),
                 averages=None, round_=None):
    """A sysfs-levelled sweep over 16 KiB, 32 KiB, 64 KiB, ... one size per median."""
    sizes = [16384 << i for i in range(len(medians))]
    record = {"kind": "sweep", "target": {"index": 0, "kind": "system"}, "cpu": 1, "cpu_node": 0,
              "mode": "burst", "stride_bytes": 64, "page_size": "4k", "levels_from": "sysfs",
              "levels": [{"name": n, "bytes": b} for n, b in levels],
              "curve_steps": list(curve_steps), "counter_step_ns": step,
              "points": [{"bytes": size, "samples": 1000, "median_ns": median,
                          "average_ns": averages[i] if averages else median + 1.0,
                          "p99_ns": median * 2 + 5, "p999_ns": median * 3 + 9, "level": "L1"}
                         for i, (size, median) in enumerate(zip(sizes, medians))]}
    if round_:
        record["round"] = round_
    return record


class HonestSweep(unittest.TestCase):
    """The sweep's band only where the counter resolves the percentiles, a note
    where it does not, page-walk steps past the last cache named as such, the
    names above the frame and every point inside it."""

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot()
        cls.sysfs = fixture("sweep_sysfs")["measurements"][0]
        cls.curve = fixture("sweep")["measurements"][0]

    def test_layout_of_the_record(self):
        sysfs_sizes = [p["bytes"] for p in self.sysfs["points"]]
        first_resolved = sysfs_sizes.index(5931584)
        # (records, resolved flags, counter step, page-walk steps)
        cases = (
            # Medians of 0 and 9 ns under a 10 ns step up to 4.76 MiB; past 32 MiB of
            # L3 only the step at 90.5 MiB is a page walk.
            ([self.sysfs], [False] * first_resolved + [True] * (len(sysfs_sizes) - first_resolved),
             10.015, [94906240]),
            # An older document gives no step: a median of 0 alone is unresolved,
            # and levels found from the curve name no page walk.
            ([self.curve], [False, False] + [True] * 15, None, []),
            ([sweep_record([10, 12.5, 30], 12.5, curve_steps=[16384, 65536])],
             [False, True, True], 12.5, [65536]),
            ([sweep_record([10, 12.5], 0, curve_steps=[16384])], [True, True], None, []),
        )
        for records, resolved, step, walks in cases:
            layout = self.plot.sweep_layout(records)
            self.assertEqual(layout.resolved, resolved)
            self.assertEqual(layout.step_ns, step)
            self.assertEqual(layout.walks, walks)

    def band_of(self, ax):
        """The sizes the band covers, from the drawn fills."""
        covered = set()
        for fill in ax.collections:
            if (fill.get_gid() or "").startswith("band-"):
                for path in fill.get_paths():
                    covered |= {int(round(x)) for x, _ in path.vertices}
        return covered

    def test_the_band_stands_only_where_the_counter_resolves_it(self):
        sizes = [p["bytes"] for p in self.sysfs["points"]]
        # (record, sizes the band covers, a note says so)
        cases = (
            (self.sysfs, set(sizes[sizes.index(5931584):]), "No percentile band up to 4.76 MiB"),
            (sweep_record([3, 4, 6, 9], 10.0), set(), "No percentile band up to 128 KiB"),
            (sweep_record([12, 14, 20], 10.0), {16384, 32768, 65536}, None),
        )
        for record, covered, note in cases:
            figures = drawn(self.plot)
            self.plot.plot_sweep(0, record, ".")
            ax = figures[0][1].axes[0]
            self.assertEqual(self.band_of(ax), covered)
            texts = [t.get_text() for t in ax.texts if t.get_gid() == "sweep-notes"]
            if note:
                self.assertIn(note, texts[0])
                self.assertIn(f"{record['counter_step_ns']:.1f} ns", texts[0])
            else:
                self.assertEqual(texts, [])

    def test_names_above_the_frame_and_points_inside_it(self):
        figures = drawn(self.plot)
        self.plot.plot_sweep(0, self.sysfs, ".")
        figure = figures[0][1]
        ax = figure.axes[0]
        figure.canvas.draw()
        top = ax.get_window_extent().y1
        labels = {t.get_text(): t for t in ax.texts if (t.get_gid() or "").startswith("label-")}
        self.assertEqual(sorted(labels), ["L1: 48 KiB", "L2: 1 MiB", "L3: 32 MiB",
                                          "page walk: 90.5 MiB"])
        for text, label in labels.items():
            self.assertGreaterEqual(label.get_window_extent().y0, top, text)
        boxes = [label.get_window_extent() for label in labels.values()]
        for i, a in enumerate(boxes):
            for b in boxes[i + 1:]:
                self.assertFalse(a.overlaps(b), f"{a} and {b}")
        self.assertEqual([line.get_gid() for line in ax.lines if line.get_linestyle() == ":"],
                         ["walk-94906240"])
        average = [(p["bytes"], p["average_ns"]) for p in self.sysfs["points"]]
        off_the_frame(self, ax, average, "average")

    def test_a_repeated_sweep_draws_every_round_and_their_median(self):
        rounds = [sweep_record([20, 30, 40], 10.0, averages=a, round_=r)
                  for r, a in ((1, [21.0, 35.0, 44.0]), (2, [25.0, 31.0, 41.0]),
                               (3, [22.0, 33.0, 47.0]))]
        series, = self.plot.series_of(rounds, self.plot.sweep_label)
        figures = drawn(self.plot)
        self.plot.MARKS["summaries"] = stated(rounds, lambda m: (
            (name, p[name], {"size": p["bytes"]}) for p in m["points"]
            for name in ("average_ns", "median_ns")))
        self.plot.plot_sweep(0, rounds[0], ".", series)
        ax = figures[0][1].axes[0]
        lines = {line.get_gid(): list(line.get_ydata()) for line in ax.lines
                 if not line.get_gid().startswith("level-")}
        self.assertEqual(lines, {"series-average": [22.0, 33.0, 44.0],
                                 "average-round-1": [21.0, 35.0, 44.0],
                                 "average-round-2": [25.0, 31.0, 41.0],
                                 "average-round-3": [22.0, 33.0, 47.0]})
        self.assertIn("average (untimed walk), median of 3 rounds",
                      [t.get_text() for t in ax.get_legend().get_texts()])
        self.assertIn("rounds 1 to 3", ax.get_title())




class C2cPlot(unittest.TestCase):
    """The handoff heat map: processors in the document's order, a symmetric
    matrix with nothing on the diagonal or for a missing pair, and the node and
    last-level-cache groups as index ranges along the diagonal."""

    FIXTURE = os.path.join(HERE, "testdata", "result_c2c.json")

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot()
        with open(cls.FIXTURE) as f:
            cls.record = json.load(f)["measurements"][0]

    def test_layout_of_the_record(self):
        def processor(cpu, node, llc, siblings):
            return {"cpu": cpu, "node": node, "package": node, "die": 0, "llc": llc, "core": cpu,
                    "siblings": siblings}

        def pair(a, b, ns):
            return {"cpus": [a, b], "median_ns": ns, "p99_ns": ns * 2, "samples": 10,
                    "relation": "llc"}

        # One node whose last processor's cache is unknown, and no value for 5 and 6.
        gap = {"kind": "c2c", "rounds": 10,
               "processors": [processor(4, 0, 4, [4]), processor(5, 0, 4, [5]),
                              processor(6, 0, -1, [6])],
               "pairs": [pair(4, 5, 30.0), pair(4, 6, 55.0)]}
        # (record, cpus, matrix, SMT sibling cells, node spans, llc spans)
        cases = (
            (self.record, [0, 2, 1, 3],
             [[NAN, 18.5, 140.0, 142.5],
              [18.5, NAN, 139.0, 144.0],
              [140.0, 139.0, NAN, 19.5],
              [142.5, 144.0, 19.5, NAN]],
             [(0, 1), (1, 0), (2, 3), (3, 2)], [(0, 2), (2, 4)], [(0, 2), (2, 4)]),
            (gap, [4, 5, 6],
             [[NAN, 30.0, 55.0],
              [30.0, NAN, NAN],
              [55.0, NAN, NAN]],
             [], [(0, 3)], [(0, 2)]),
        )
        for record, cpus, matrix, siblings, nodes, llcs in cases:
            layout = self.plot.c2c_layout(record)
            self.assertEqual(layout.cpus, cpus)
            numpy.testing.assert_array_equal(layout.matrix, matrix, err_msg=str(cpus))
            self.assertEqual((layout.siblings, layout.nodes, layout.llcs), (siblings, nodes, llcs))

    def test_layout_of_sixteen_processors_in_four_levels(self):
        # The 16-processor guest (2 packages x 2 dies x 2 cores x 2 threads,
        # a last-level cache per die): a block per node and per die, both
        # cells of every core marked, and each pair's median in its two cells.
        with open(os.path.join(HERE, "testdata", "guest_wide_c2c.json")) as f:
            record = json.load(f)["measurements"][0]
        layout = self.plot.c2c_layout(record)
        self.assertEqual(layout.cpus, list(range(16)))
        self.assertEqual(layout.nodes, [(0, 8), (8, 16)])
        self.assertEqual(layout.llcs, [(0, 4), (4, 8), (8, 12), (12, 16)])
        self.assertEqual(layout.siblings, [(cpu, cpu ^ 1) for cpu in range(16)])
        expected = numpy.full((16, 16), NAN)
        for pair in record["pairs"]:
            a, b = pair["cpus"]
            expected[a, b] = expected[b, a] = pair["median_ns"]
        self.assertEqual(int(numpy.isnan(expected).sum()), 16)
        numpy.testing.assert_array_equal(layout.matrix, expected)

    def test_the_picture_holds_the_layout(self):
        figures = []
        self.plot.save = lambda figure, out_dir, stem: figures.append((stem, figure))
        self.plot.plot_c2c(0, self.record, ".")
        stem, figure = figures[0]
        self.assertEqual(stem, "c2c_0")
        ax = figure.axes[0]
        image = ax.images[0]
        numpy.testing.assert_array_equal(image.get_array().filled(NAN),
                                         self.plot.c2c_layout(self.record).matrix)
        self.assertEqual(sorted(text.get_text() for text in ax.texts),
                         sorted(["18.5", "140.0", "142.5", "139.0", "144.0", "19.5"] * 2))
        outlines = {patch.get_gid(): (patch.get_xy(), patch.get_width()) for patch in ax.patches}
        self.assertEqual(outlines, {"node-0": ((-0.5, -0.5), 2), "node-1": ((1.5, 1.5), 2),
                                    "llc-0": ((-0.5, -0.5), 2), "llc-1": ((1.5, 1.5), 2)})
        self.assertEqual([label.get_text() for label in ax.get_xticklabels()], ["0", "2", "1", "3"])

    def test_measured_groups_outline_their_cells_wherever_they_lie(self):
        # Processors 0 and 1 hand off at cache speed though sysfs puts them
        # in two caches, apart in topology order.
        record = dict(self.record, measured_groups={
            "found": True, "gap_ns": [19.5, 139.0], "groups": [[0, 1], [2, 3]], "alone": [],
            "differs_from_sysfs": True})
        layout = self.plot.c2c_layout(record)
        # Processors in the order 0, 2, 1, 3.
        self.assertEqual(layout.measured, [(0, 2, 0), (1, 3, 1), (2, 0, 0), (3, 1, 1)])
        figures = []
        self.plot.save = lambda figure, out_dir, stem: figures.append((stem, figure))
        self.plot.plot_c2c(0, record, ".")
        ax = figures[0][1].axes[0]
        cells = {patch.get_gid(): patch.get_xy() for patch in ax.patches
                 if patch.get_gid().startswith("measured")}
        self.assertEqual(cells, {"measured-0-0-1": (1.5, -0.5), "measured-0-1-0": (-0.5, 1.5),
                                 "measured-1-2-3": (2.5, 0.5), "measured-1-3-2": (0.5, 2.5)})
        self.assertIn("measured cache group",
                      [text.get_text() for text in ax.get_legend().get_texts()])
        self.assertEqual(self.plot.c2c_layout(self.record).measured, [])

    def test_writes_the_heat_map_as_svg_and_png(self):
        with tempfile.TemporaryDirectory() as out:
            run = subprocess.run([sys.executable, PLOT, self.FIXTURE, "-o", out],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(sorted(os.listdir(out)), ["c2c_0.png", "c2c_0.svg"])
            with open(os.path.join(out, "c2c_0.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            with open(os.path.join(out, "c2c_0.svg")) as f:
                svg = f.read()
        self.assertIn("median one-way latency [ns]", svg)
        self.assertIn("SMT siblings", svg)


class ScalingPlot(unittest.TestCase):
    """Bandwidth over load cores: rows in the order of their core counts, the
    figures relative to one core and to the highest, the saturation point the
    record names and the 95 % level it was found against."""

    FIXTURE = os.path.join(HERE, "testdata", "result_scaling.json")

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot()
        with open(cls.FIXTURE) as f:
            cls.record = json.load(f)["measurements"][0]

    def test_layout_of_the_record(self):
        def record(rows, saturation):
            return {"kind": "scaling", "rows": [{"cores": c, "cpus": list(range(c)), "mbps": v}
                                                for c, v in rows], "saturation_cores": saturation}

        # (record, cores, mbps, per core, share of the highest, saturation, 95 % level)
        cases = (
            (self.record, [1, 2, 3, 4], [11000.5, 20500.0, 26000.0, 26500.0],
             [11000.5, 10250.0, 26000 / 3, 6625.0],
             [11000.5 / 26500, 20500 / 26500, 26000 / 26500, 1.0], (3, 26000.0), 25175.0),
            (record([(1, 9800.0)], 1), [1], [9800.0], [9800.0], [1.0], (1, 9800.0), 9310.0),
            # Listed out of order, the highest at 6 cores and the last row below it.
            (record([(8, 44000.0), (2, 30000.0), (6, 50000.0), (4, 48000.0)], 4),
             [2, 4, 6, 8], [30000.0, 48000.0, 50000.0, 44000.0],
             [15000.0, 12000.0, 50000 / 6, 5500.0], [0.6, 0.96, 1.0, 0.88], (4, 48000.0),
             47500.0),
            # A count that names no row marks nothing.
            (record([(1, 1000.0), (2, 2000.0)], 3), [1, 2], [1000.0, 2000.0], [1000.0, 1000.0],
             [0.5, 1.0], None, 1900.0),
        )
        for record, cores, mbps, per_core, share, saturation, level in cases:
            layout = self.plot.scaling_layout(record)
            self.assertEqual((layout.cores, layout.mbps, layout.saturation),
                             (cores, mbps, saturation))
            numpy.testing.assert_allclose(layout.per_core, per_core, err_msg=str(cores))
            numpy.testing.assert_allclose(layout.share, share, err_msg=str(cores))
            self.assertAlmostEqual(layout.level, level, msg=str(cores))

    def test_the_picture_holds_the_layout(self):
        figures = []
        self.plot.save = lambda figure, out_dir, stem: figures.append((stem, figure))
        self.plot.plot_scaling(0, self.record, ".")
        stem, figure = figures[0]
        self.assertEqual(stem, "scaling_0")
        ax = figure.axes[0]
        lines = {line.get_gid(): line for line in ax.lines}
        self.assertEqual(list(lines["series-mbps"].get_xdata()), [1, 2, 3, 4])
        self.assertEqual(list(lines["series-mbps"].get_ydata()),
                         [11000.5, 20500.0, 26000.0, 26500.0])
        self.assertEqual((list(lines["saturation"].get_xdata()),
                          list(lines["saturation"].get_ydata())), ([3], [26000.0]))
        self.assertEqual(list(lines["level-95"].get_ydata()), [25175.0, 25175.0])
        # Four times the first core's figure, reaching above the top of the axes.
        self.assertEqual(list(lines["linear"].get_ydata()), [0, 44002.0])
        self.assertEqual(ax.get_ylim()[0], 0)
        self.assertLess(ax.get_ylim()[1], 44002.0)
        self.assertEqual([text.get_text() for text in ax.texts],
                         ["saturation: 3 cores, 26000 MB/s"])
        self.assertEqual(ax.get_title(), "Bandwidth over load cores, memory #0 (node 0), 1R\n"
                         "256-bit, partial lines, pages default")
        self.assertTrue(all(tick == int(tick) for tick in ax.get_xticks()))

    def test_writes_the_scaling_plot_as_svg_and_png(self):
        with tempfile.TemporaryDirectory() as out:
            run = subprocess.run([sys.executable, PLOT, self.FIXTURE, "-o", out],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(sorted(os.listdir(out)), ["scaling_0.png", "scaling_0.svg"])
            with open(os.path.join(out, "scaling_0.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            with open(os.path.join(out, "scaling_0.svg")) as f:
                svg = f.read()
        self.assertIn("saturation: 3 cores, 26000 MB/s", svg)
        self.assertIn("95 % of the highest: 25175 MB/s", svg)
        self.assertIn("load cores", svg)


class MixOverlay(unittest.TestCase):
    """Loaded latency of one target under several mixes: the curves in order of
    rising bandwidth, idle latency at the lowest bandwidth, and the first
    measured point at or above twice that."""

    FIXTURE = os.path.join(HERE, "testdata", "result_mixes.json")

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot()
        with open(cls.FIXTURE) as f:
            cls.records = json.load(f)["measurements"]

    def test_curves_of_each_target_with_two_or_more_mixes(self):
        def record(index, read, write, curve):
            return {"kind": "loaded_latency", "target": {"index": index, "kind": "system"},
                    "mix": {"read": read, "write": write, "non_temporal": False},
                    "curve": [{"delay": d, "bandwidth_mbps": bw, "latency_ns": ns}
                              for d, bw, ns in curve]}

        with open(FIXTURE) as f:
            one_each = [m for m in json.load(f)["measurements"] if m["kind"] == "loaded_latency"]
        # Target 1: 2R1W folds back at delay 0 and meets 2x exactly at 20000 MB/s;
        # 1R1W is idle at 90 ns, not at its lowest latency of 80 ns.
        # Target 3 has one mix only.
        built = [record(1, 2, 1, [(0, 28000.0, 400.0), (100, 30000.0, 250.0),
                                  (400, 20000.0, 200.0), (2000, 4000.0, 100.0)]),
                 record(3, 1, 0, [(0, 9000.0, 500.0), (2000, 1000.0, 100.0)]),
                 record(1, 1, 1, [(0, 20000.0, 150.0), (500, 2500.0, 90.0),
                                  (3000, 3000.0, 80.0)])]
        MixCurve = self.plot.MixCurve
        # (records, [(target index, curves)])
        cases = (
            (self.records, [(0, [
                MixCurve("1R", [(3000.0, 110.0), (12000.0, 140.0), (25000.0, 230.0),
                                (30000.0, 300.0)], 110.0, (25000.0, 230.0)),
                MixCurve("1W non-temporal", [(2000.0, 120.0), (8000.0, 150.0), (15000.0, 180.0),
                                             (18000.0, 210.0)], 120.0, None)])]),
            (one_each, []),
            (self.records[:1], []),
            (built, [(1, [
                MixCurve("2R1W", [(4000.0, 100.0), (20000.0, 200.0), (28000.0, 400.0),
                                  (30000.0, 250.0)], 100.0, (20000.0, 200.0)),
                MixCurve("1R1W", [(2500.0, 90.0), (3000.0, 80.0), (20000.0, 150.0)], 90.0,
                         None)])]),
        )
        for records, expected in cases:
            got = [(target["index"], curves) for target, curves in self.plot.mix_curves(records)]
            self.assertEqual(got, expected)

    def test_the_picture_holds_the_curves(self):
        figures = []
        self.plot.save = lambda figure, out_dir, stem: figures.append((stem, figure))
        (target, curves), = self.plot.mix_curves(self.records)
        self.plot.plot_mix_curves(target, curves, ".")
        stem, figure = figures[0]
        self.assertEqual(stem, "loaded_latency_mixes_0")
        ax = figure.axes[0]
        drawn = {line.get_gid(): (list(line.get_xdata()), list(line.get_ydata()))
                 for line in ax.lines}
        self.assertEqual(drawn, {
            "mix-1R": ([3000.0, 12000.0, 25000.0, 30000.0], [110.0, 140.0, 230.0, 300.0]),
            "doubled-1R": ([25000.0], [230.0]),
            "mix-1W-non-temporal": ([2000.0, 8000.0, 15000.0, 18000.0],
                                    [120.0, 150.0, 180.0, 210.0])})
        self.assertEqual([text.get_text() for text in ax.get_legend().get_texts()],
                         ["1R: idle 110 ns, 2x idle at 25000 MB/s (230 ns)",
                          "1W non-temporal: idle 120 ns (stays below 2x idle)"])
        self.assertIn("memory #0 (node 1)", ax.get_title())

    def test_writes_the_overlay_besides_the_plot_of_all_targets(self):
        with tempfile.TemporaryDirectory() as out:
            run = subprocess.run([sys.executable, PLOT, self.FIXTURE, "-o", out],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(sorted(os.listdir(out)),
                             ["loaded_latency.png", "loaded_latency.svg",
                              "loaded_latency_mixes_0.png", "loaded_latency_mixes_0.svg"])
            with open(os.path.join(out, "loaded_latency_mixes_0.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            with open(os.path.join(out, "loaded_latency_mixes_0.svg")) as f:
                svg = f.read()
        self.assertEqual(sorted(re.findall(r'id="((?:mix|doubled)-[^"]*)"', svg)),
                         ["doubled-1R", "mix-1R", "mix-1W-non-temporal"])
        self.assertIn("(stays below 2x idle)", svg)

    def test_every_point_stands_clear_of_the_frame(self):
        MixCurve = self.plot.MixCurve
        (_, measured), = self.plot.mix_curves(self.records)
        # Curves of one point each, close together far above zero, gave the
        # autoscaler almost no spread to pad by.
        cases = (
            [MixCurve("1R", [(9000.0, 110.0)], 110.0, None),
             MixCurve("1W", [(4000.0, 120.0)], 120.0, None)],
            [measured[0], MixCurve("1W", [(31000.0, 305.0)], 305.0, None)],
            measured,
        )
        figures = []
        self.plot.save = lambda figure, out_dir, stem: figures.append(figure)
        for curves in cases:
            self.plot.plot_mix_curves({"index": 0, "kind": "system"}, curves, ".")
            ax = figures[-1].axes[0]
            to_axes = ax.transData + ax.transAxes.inverted()
            for curve in curves:
                for x, y in to_axes.transform(curve.points):
                    self.assertTrue(0 < x < 0.97 and 0 < y < 0.97,
                                    f"{curve.mix} at ({x:.3f}, {y:.3f}) of the axes")


def fixture(name):
    with open(os.path.join(HERE, "testdata", f"result_{name}.json")) as f:
        return json.load(f)


def stated(records, figures, summary=statistics.median):
    """The figure list a --repeat run's records would carry: figures(record)
    yields (name, value, key columns) of each figure a round measured, and
    the summary of a key over the rounds is summary(values), the median as
    mivo takes it unless a test states another."""
    entries, over = [], collections.defaultdict(list)
    for m in records:
        for name, value, columns in figures(m):
            key = dict({c: str(v) for c, v in columns.items()}, kind=m["kind"])
            entries.append({"key": dict(key, round=str(m["round"])), "figure": name,
                            "value": value})
            over[(tuple(sorted(key.items())), name)].append(value)
    entries += [{"key": dict(key, round=""), "figure": name, "value": summary(values)}
                for (key, name), values in over.items()]
    return mivo_figures.Summaries({"figures": entries})


def drawn(plot):
    """Replaces the plot's writer by one that keeps the figures, in order."""
    plot.plt.close("all")
    figures = []
    plot.save = lambda figure, out_dir, stem: figures.append((stem, figure)) or []
    return figures


def off_the_frame(test, ax, points, what):
    """Every (x, y) lies inside the axes with a margin on all four sides."""
    to_axes = ax.transData + ax.transAxes.inverted()
    for x, y in to_axes.transform(points):
        test.assertTrue(0.01 < x < 0.97 and 0.01 < y < 0.97,
                        f"{what} at ({x:.3f}, {y:.3f}) of the axes")


def bandwidth_record(samples, width=128, page="default", round_=None, read=1):
    record = {"kind": "bandwidth", "target": {"index": 0, "kind": "node", "node": 1},
              "mix": {"read": read, "write": 0, "non_temporal": False}, "partial": True,
              "width_bits": width, "samples_mbps": samples,
              "placement": {"page_size": page}}
    if round_:
        record["round"] = round_
    return record


class TrafficPlots(unittest.TestCase):
    """Bandwidth and loaded-latency plots: every setting that moves a figure in
    the legend, the command in the title, no point on the frame, and a
    repeated run's every round drawn beside their median."""

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot()
        cls.repeat = fixture("repeat")["measurements"]

    def setUp(self):
        # The fixture's figure list states the medians over its three rounds.
        self.plot.MARKS["summaries"] = mivo_figures.Summaries(fixture("repeat"))

    def test_series_that_differ_in_one_setting_read_apart(self):
        # (records, command line, legend texts)
        cases = (
            ([bandwidth_record([20000.0], width=512), bandwidth_record([9000.0], page="4k")],
             ["mivo", "-B"],
             ["1R, 512-bit, partial lines, pages default, memory #0 (node 1)",
              "1R, 128-bit, partial lines, pages 4k, memory #0 (node 1)"]),
            # The record's own page size holds whatever the command line reads;
            # without a placement the buffers had the system's default.
            ([dict(bandwidth_record([100.0], page="2m"), partial=False),
              dict(bandwidth_record([100.0]), placement=None)],
             ["mivo", "-B", "--page-size=4k"],
             ["1R, 128-bit, full lines, pages 2m, memory #0 (node 1)",
              "1R, 128-bit, partial lines, pages default, memory #0 (node 1)"]),
        )
        for records, command, labels in cases:
            figures = drawn(self.plot)
            self.plot.plot_bandwidth(records, ".", command)
            ax = figures[0][1].axes[0]
            self.assertEqual([t.get_text() for t in ax.get_legend().get_texts()], labels)
            self.assertIn(" ".join(command), ax.get_title())
            self.assertEqual(len({line.get_gid() for line in ax.lines}), len(records))

    def test_every_point_stands_clear_of_the_frame(self):
        loaded = [m for m in fixture("mixes")["measurements"]]
        # One sample, equal samples, and the fixture's highest sample on the top edge.
        cases = (
            ("bandwidth", [bandwidth_record([21000.0])]),
            ("bandwidth", [bandwidth_record([5.0, 5.0, 5.0])]),
            ("bandwidth", [m for m in fixture("two_targets")["measurements"]
                           if m["kind"] == "bandwidth"]),
            ("bandwidth", [m for m in self.repeat if m["kind"] == "bandwidth"]),
            ("loaded", loaded),
            ("loaded", [m for m in self.repeat if m["kind"] == "loaded_latency"]),
        )
        for kind, records in cases:
            figures = drawn(self.plot)
            if kind == "bandwidth":
                self.plot.plot_bandwidth(records, ".")
                points = [(i + 1, v) for m in records for i, v in enumerate(m["samples_mbps"])]
            else:
                self.plot.plot_loaded_latency(records, ".")
                points = [(p["bandwidth_mbps"], p["latency_ns"]) for m in records
                          for p in m["curve"]]
            off_the_frame(self, figures[0][1].axes[0], points, kind)

    def test_a_repeated_run_draws_every_round_and_their_median(self):
        figures = drawn(self.plot)
        self.plot.plot_bandwidth([m for m in self.repeat if m["kind"] == "bandwidth"], ".")
        self.plot.plot_loaded_latency([m for m in self.repeat if m["kind"] == "loaded_latency"],
                                      ".")
        label = "1R, 512-bit, partial lines, pages 4k, memory #0 (node 1)"
        slug = self.plot.slug(label)
        # (figure, gid of the median, its points, gids of the rounds)
        cases = (
            # The median of the rounds' averages 20200, 19960 and 20780 over
            # the samples' span.
            (figures[0][1], "median-1R-memory-0", ([1, 5], [20200, 20200]),
             [f"round-{r}-1R-memory-0" for r in (1, 2, 3)]),
            # Point by point in delay order: each median from another round.
            (figures[1][1], f"median-memory-0-{slug}", ([3000, 12000, 25000, 30000],
                                                       [110, 145, 235, 310]),
             [f"round-{r}-memory-0-{slug}" for r in (1, 2, 3)]),
        )
        for (figure, median, points, rounds), name in zip(cases, (
                f"{label}, 3 load cores: median of 3 rounds' averages, 20200 MB/s",
                f"{label}: median of 3 rounds")):
            ax = figure.axes[0]
            lines = {line.get_gid(): line for line in ax.lines}
            self.assertEqual(sorted(lines), sorted([median] + rounds))
            self.assertEqual((list(lines[median].get_xdata()), list(lines[median].get_ydata())),
                             points)
            self.assertEqual([t.get_text() for t in ax.get_legend().get_texts()],
                             [name, "round 1", "round 2", "round 3"])

    def test_the_medians_drawn_are_those_the_document_states(self):
        # mivo leaves a disturbed round out of its summary: the plot draws the
        # summary as stated, not a median of every round it was given.
        document = fixture("repeat")
        for f in document["figures"]:
            if not f["key"]["round"] and f["figure"] in ("average_mbps", "latency_ns",
                                                          "median_ns"):
                f["value"] += 7
        self.plot.MARKS["summaries"] = mivo_figures.Summaries(document)
        figures = drawn(self.plot)
        self.plot.plot_bandwidth([m for m in self.repeat if m["kind"] == "bandwidth"], ".")
        self.plot.plot_loaded_latency([m for m in self.repeat if m["kind"] == "loaded_latency"],
                                      ".")
        latency = [m for m in self.repeat if m["kind"] == "latency"]
        series, = self.plot.series_of(latency, self.plot.latency_label)
        self.plot.plot_latency(0, latency[0], ".", series)
        medians = [{line.get_gid(): list(line.get_ydata()) for line in figure.axes[0].lines}
                   for _, figure in figures]
        self.assertEqual(medians[0]["median-1R-memory-0"], [20207, 20207])
        slug = self.plot.slug("1R, 512-bit, partial lines, pages 4k, memory #0 (node 1)")
        self.assertEqual(medians[1][f"median-memory-0-{slug}"], [117, 152, 242, 317])
        self.assertIn("median_ns-127", medians[2])
        # A document without summaries draws the rounds and no median.
        self.plot.MARKS["summaries"] = mivo_figures.Summaries({})
        figures = drawn(self.plot)
        self.plot.plot_bandwidth([m for m in self.repeat if m["kind"] == "bandwidth"], ".")
        self.assertFalse([line for line in figures[0][1].axes[0].lines
                          if line.get_gid().startswith("median-")])

    def test_a_repeated_runs_mixes_and_latency_are_its_medians(self):
        merged = self.plot.merged_rounds([m for m in self.repeat if m["kind"] == "loaded_latency"])
        self.assertEqual(len(merged), 1)
        self.assertEqual([(p["bandwidth_mbps"], p["latency_ns"]) for p in merged[0]["curve"]],
                         [(3000, 110), (12000, 145), (25000, 235), (30000, 310)])
        latency = [m for m in self.repeat if m["kind"] == "latency"]
        series, = self.plot.series_of(latency, self.plot.latency_label)
        figures = drawn(self.plot)
        self.plot.plot_latency(0, latency[0], ".", series)
        ax = figures[0][1].axes[0]
        # Medians over the rounds (118, 124, 120), (160, 170, 150), (220, 240, 230).
        marks = {line.get_gid() for line in ax.lines}
        self.assertEqual(marks, {"median_ns-120", "p99_ns-160", "p999_ns-230"})
        self.assertEqual(sorted(line.get_gid() for line in figures[0][1].axes[1].lines),
                         ["cdf-round-1", "cdf-round-2", "cdf-round-3"])
        self.assertIn("3000 samples, rounds 1 to 3", ax.get_title())

    def test_records_of_no_round_stay_apart(self):
        same = [bandwidth_record([1.0]), bandwidth_record([2.0])]
        self.assertEqual([len(s.rounds) for s in self.plot.series_of(same, lambda m: "one")],
                         [1, 1])


class RepeatedRecords(unittest.TestCase):
    """Scaling and interleave sweeps of a --repeat run: every round thin, the
    medians per core count or ratio thick, the marks taken from the medians."""

    def test_rounds_and_their_medians(self):
        plot = load_plot()
        scaling = fixture("scaling")["measurements"][0]
        # Rows per round; the medians per count come from different rounds.
        factors = ((1, (1.0, 1.0, 0.9, 1.0)), (2, (0.9, 1.1, 1.0, 1.02)),
                   (3, (1.1, 0.9, 1.05, 0.98)))
        rounds = []
        for round_, scale in factors:
            record = json.loads(json.dumps(scaling))
            record["round"] = round_
            for row, factor in zip(record["rows"], scale):
                row["mbps"] = round(row["mbps"] * factor, 3)
            rounds.append(record)
        # The rounds' own saturation points: two of three name 3 cores.
        rounds[1]["saturation_cores"] = 4
        series, = plot.series_of(rounds, plot.traffic_label)
        figures = drawn(plot)
        plot.MARKS["summaries"] = stated(rounds, lambda m: (
            ("mbps", row["mbps"], {"cores": row["cores"]}) for row in m["rows"]))
        plot.plot_scaling(0, rounds[0], ".", series)
        ax = figures[0][1].axes[0]
        lines = {line.get_gid(): list(line.get_ydata()) for line in ax.lines}
        self.assertEqual(lines["series-mbps"], [11000.5, 20500.0, 26000.0, 26500.0])
        self.assertEqual(sorted(g for g in lines if g.startswith("round-")),
                         ["round-1-mbps", "round-2-mbps", "round-3-mbps"])
        self.assertEqual(lines["saturation"], [26000.0])
        self.assertIn("median of rounds 1 to 3", ax.get_title())

        sweeps = []
        for round_, shift in ((1, 0), (2, 500), (3, -300)):
            mbps = list(SWEEP_MBPS)
            # Round 2 peaks at 40 %, so the medians' best stays at 30 %.
            mbps[4] += 2 * shift
            record = interleave_record([v + shift for v in mbps], SWEEP_NS, 3, 3, 1)
            record["round"] = round_
            sweeps.append(record)
        series, = plot.series_of(sweeps, plot.interleave_label)
        figures = drawn(plot)
        plot.MARKS["summaries"] = stated(sweeps, lambda m: (
            (name, row[name], {"target": f"{row['percent_a']}:{row['percent_b']}"})
            for row in m["rows"] for name in ("bandwidth_mbps", "latency_ns")))
        plot.plot_interleave_sweep(0, sweeps[0], ".", series)
        ax = figures[0][1].axes[0]
        lines = {line.get_gid(): list(line.get_ydata()) for line in ax.lines}
        self.assertEqual(lines["series-bandwidth"], SWEEP_MBPS)
        self.assertEqual(lines["best"], [9020.0])
        self.assertEqual(sorted(g for g in lines if g.startswith("round-")),
                         ["round-1-bandwidth", "round-2-bandwidth", "round-3-bandwidth"])


class OneRecordPlots(unittest.TestCase):
    """Plots of one record each name its settings and its --repeat round."""

    def test_titles_name_the_settings_and_the_round(self):
        plot = load_plot()
        scaling = fixture("scaling")["measurements"][0]
        c2c = fixture("c2c")["measurements"][0]
        sweep = interleave_record(SWEEP_MBPS, SWEEP_NS, 3, 3, 1)
        # (draw, record, title)
        cases = (
            (plot.plot_scaling, dict(scaling, width_bits=512, page_size="2m", partial=False,
                                     round=2),
             "Bandwidth over load cores, memory #0 (node 0), 1R\n"
             "512-bit, full lines, pages 2m, --repeat round 2"),
            (plot.plot_interleave_sweep, dict(sweep, width_bits=256, page_size="4k", round=3),
             "Buffers interleaved over nodes 0 and 2, 1R\n"
             "256-bit, partial lines, pages 4k, --repeat round 3"),
            (plot.plot_c2c, dict(c2c, round=1),
             f"Cache-line handoff between processors, median one-way latency over "
             f"{c2c['rounds']} rounds, --repeat round 1"),
        )
        for draw, record, title in cases:
            figures = drawn(plot)
            draw(0, record, ".")
            self.assertEqual(figures[0][1].axes[0].get_title(), title)


class DisturbedPlots(unittest.TestCase):
    """A record mivo marked disturbed is said to be on its plot, whatever its
    kind; a scaling row, a measurement of its own, is crossed out where it stands."""

    def plots(self, document):
        """{stem: (title, legend texts, {gid: (x, y)})} of every plot of document."""
        plot = load_plot()
        figures = drawn(plot)
        plot.plot_all(document, ".")
        out = {}
        for stem, figure in figures:
            ax = figure.axes[0]
            legend = ax.get_legend()
            out[stem] = (ax.get_title(), [t.get_text() for t in legend.get_texts()]
                         if legend else [],
                         {line.get_gid(): (list(line.get_xdata()), list(line.get_ydata()))
                          for line in ax.lines})
        return out

    def test_every_kind_marks_what_was_disturbed(self):
        clean = fixture("every_kind")
        disturbed = fixture("every_kind")
        for m in disturbed["measurements"]:
            if m["kind"] == "scaling":
                m["rows"][1]["disturbance"] = {"disturbed": True, "lost_pct": 7.25}
            else:
                m["disturbance"] = {"disturbed": True, "lost_pct": 12.5}
        quiet, marked = self.plots(clean), self.plots(disturbed)
        self.assertEqual(sorted(marked), sorted(quiet))
        for stem, (title, legend, lines) in marked.items():
            if stem.startswith("matrix"):
                continue
            self.assertNotIn("disturbed", quiet[stem][0].lower(), stem)
            note = ("1 disturbed row: other work took up to 7.2 %" if stem == "scaling_0"
                    else "DISTURBED: other work took up to 12.5 %")
            self.assertIn(f"\n{note} of the measuring time", title, stem)
        row = [m for m in disturbed["measurements"] if m["kind"] == "scaling"][0]["rows"][1]
        self.assertEqual(marked["scaling_0"][2]["disturbed-rows"], ([row["cores"]], [row["mbps"]]))
        self.assertIn("disturbed row", marked["scaling_0"][1])
        # Lines of one record name it in the legend, and dashed.
        for stem in ("bandwidth", "loaded_latency"):
            self.assertTrue(all(text.endswith(", disturbed") for text in marked[stem][1]), stem)

    def test_a_disturbed_round_is_named(self):
        document = fixture("repeat")
        bandwidth = [m for m in document["measurements"] if m["kind"] == "bandwidth"]
        bandwidth[1]["disturbance"] = {"disturbed": True, "lost_pct": 30.0}
        title, legend, _ = self.plots(document)["bandwidth"]
        self.assertIn("\nDISTURBED in round 2: other work took up to 30.0 %", title)
        self.assertEqual(legend[1:], ["round 1", "round 2, disturbed", "round 3"])

    def test_the_bandwidth_of_each_core_count_reads_apart(self):
        # A scaling run's bandwidth records differ only in their load cores.
        with open(os.path.join(HERE, "testdata", "guest_wide_scaling.json")) as f:
            document = json.load(f)
        _, legend, _ = self.plots(document)["bandwidth"]
        cores = [len(m["worker_cpus"]) for m in document["measurements"]
                 if m["kind"] == "bandwidth"]
        self.assertEqual(len(set(legend)), len(legend))
        self.assertEqual([text.rsplit(", ", 1)[1] for text in legend],
                         [f"{n} load core{'s' if n > 1 else ''}" for n in cores])


class DocumentPlots(unittest.TestCase):
    """Whole documents through the script: an interrupted run says so on every
    figure, a complete one on none, and --matrix draws its heat map."""

    @classmethod
    def setUpClass(cls):
        # Each run of the script costs a second of start-up: one per document.
        cls.svgs, cls.runs = {}, {}
        for name in ("interrupted", "matrix"):
            with tempfile.TemporaryDirectory() as out:
                cls.runs[name] = subprocess.run(
                    [sys.executable, PLOT, os.path.join(HERE, "testdata", f"result_{name}.json"),
                     "-o", out], capture_output=True, text=True)
                cls.svgs[name] = {}
                for entry in sorted(os.listdir(out)):
                    if entry.endswith(".svg"):
                        with open(os.path.join(out, entry)) as f:
                            cls.svgs[name][entry] = f.read()

    def test_an_interrupted_run_is_marked_on_every_figure(self):
        # (fixture, files, marked)
        cases = (("interrupted", ["bandwidth.svg"], True), ("matrix", ["matrix_0.svg"], False))
        for name, files, marked in cases:
            self.assertEqual(self.runs[name].returncode, 0, self.runs[name].stderr)
            svgs = self.svgs[name]
            self.assertEqual(sorted(svgs), files)
            for entry, svg in svgs.items():
                self.assertEqual('id="incomplete"' in svg, marked, entry)
                self.assertEqual("INTERRUPTED RUN" in svg, marked, entry)

    def test_the_banner_says_where_a_run_stopped(self):
        plot = load_plot()
        # (document, banner)
        cases = (
            ({"complete": True, "measurements": [{"round": 2}]}, None),
            # An older document without the field was written whole.
            ({"measurements": []}, None),
            ({"complete": False, "measurements": [{"kind": "bandwidth"}]},
             "INTERRUPTED RUN: stopped before it finished; these figures hold only what it "
             "measured"),
            ({"complete": False, "measurements": [{"round": 1}, {"round": 2}, {"round": 1}]},
             "INTERRUPTED RUN: stopped in round 2 before it finished; these figures hold only "
             "what it measured"),
            # Stopped in round 2 before it finished a record: the document says so.
            ({"complete": False, "stopped_in_round": 2, "measurements": [{"round": 1}]},
             "INTERRUPTED RUN: stopped in round 2 before it finished; these figures hold only "
             "what it measured"),
        )
        for document, banner in cases:
            self.assertEqual(plot.incomplete_text(document), banner)

    def test_the_banner_covers_no_other_text(self):
        from matplotlib.text import Text
        plot = load_plot()
        plot.MARKS["incomplete"] = plot.incomplete_text({"complete": False, "measurements": []})
        kept = []
        sweep = sweep_record([20, 30, 40, 90], 10.0, levels=(("L1", 32768), ("L2", 65536),
                                                             ("memory", None)),
                             curve_steps=[131072])
        # pyplot is one module for every loaded copy of the script: patched here only.
        with tempfile.TemporaryDirectory() as out, \
                unittest.mock.patch.object(plot.plt, "close", kept.append):
            # The two plots whose titles reach highest: level names, a top axis.
            plot.plot_sweep(0, sweep, out)
            plot.plot_interleave_sweep(0, interleave_record(SWEEP_MBPS, SWEEP_NS, 3, 3, 1), out)
        for figure in kept:
            self.addCleanup(plot.plt.close, figure)
        for figure in kept:
            renderer = figure.canvas.get_renderer()
            banner = [t for t in figure.findobj(Text) if t.get_gid() == "incomplete"]
            self.assertEqual(len(banner), 1)
            box = banner[0].get_window_extent(renderer)
            for text in figure.findobj(Text):
                if text is not banner[0] and text.get_visible() and text.get_text().strip():
                    self.assertFalse(box.overlaps(text.get_window_extent(renderer)),
                                     text.get_text())

    def test_every_fixture_record_is_one_the_producer_writes(self):
        with open(RESULT_SCHEMA) as f:
            schema = json.load(f)
        kinds = {"latency", "bandwidth", "loaded_latency", "sweep", "c2c", "scaling",
                 "interleave_sweep"}
        for name in ("repeat", "interrupted", "matrix", "sweep_sysfs", "scaling", "interleave",
                     "mixes", "c2c", "sweep"):
            document = fixture(name)
            records = [(m["kind"], m) for m in document["measurements"] if m["kind"] in kinds]
            records += [("matrix", m) for m in document.get("matrices", [])]
            self.assertTrue(records, name)
            for kind, record in records:
                jsonschema.Draft202012Validator(
                    {"$defs": schema["$defs"], "$ref": f"#/$defs/{kind}"}).validate(record)

    def test_the_matrix_heat_map_holds_every_cell(self):
        with open(os.path.join(HERE, "testdata", "result_matrix.json")) as f:
            matrix = json.load(f)["matrices"][0]
        plot = load_plot()
        figures = drawn(plot)
        plot.plot_matrix(0, matrix, ".")
        stem, figure = figures[0]
        self.assertEqual(stem, "matrix_0")
        ax = figure.axes[0]
        numpy.testing.assert_array_equal(ax.images[0].get_array().filled(NAN),
                                         [[41000.5, 22000.0, 9500.0], [21500.0, NAN, 9800.0]])
        self.assertEqual([t.get_text() for t in ax.texts],
                         ["41000\nfirmware 45000", "22000\nfirmware 23000", "9500", "21500",
                          "no value", "9800\nfirmware 10000"])
        self.assertEqual([t.get_text() for t in ax.get_xticklabels()],
                         ["node 0", "node 1", "node 2"])
        self.assertEqual([t.get_text() for t in ax.get_yticklabels()], ["node 0", "node 1"])
        self.assertEqual(figure.axes[1].get_ylabel(), "bandwidth 1R [MB/s]")
        self.assertIn("processor node", self.svgs["matrix"]["matrix_0.svg"])


def interleave_record(bandwidth, latency, best_row, a, b, node_b=2):
    """A record of --interleave-sweep 0,node_b, rows listed as the producer lists them."""
    return {"kind": "interleave_sweep", "node_a": 0, "node_b": node_b,
            "mix": {"read": 1, "write": 0, "non_temporal": False},
            "rows": [{"percent_a": 100 - 10 * i, "percent_b": 10 * i, "bandwidth_mbps": mbps,
                      "latency_ns": ns} for i, (mbps, ns) in enumerate(zip(bandwidth, latency))],
            "best_row": best_row, "kernel_weights": {"a": a, "b": b}}


# Rises to its best at 70:30, then falls towards the slower node.
SWEEP_MBPS = [6000.5, 7400.0, 8350.0, 9020.0, 8400.0, 7350.0, 6300.0, 5400.0, 4550.0, 3750.0,
              3010.0]
SWEEP_NS = [110.2, 118.0, 127.5, 140.0, 158.0, 180.0, 207.5, 240.0, 285.0, 338.0, 400.3]


class InterleaveSweepPlot(unittest.TestCase):
    """Bandwidth and burst latency over B's share of the buffers: rows in order
    of that share, the best row the record names, and the kernel's weights as a
    share of B where it publishes both."""

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot()
        cls.record = interleave_record(SWEEP_MBPS, SWEEP_NS, 3, 3, 1)

    def test_layout_of_the_record(self):
        listed_backwards = interleave_record(SWEEP_MBPS, SWEEP_NS, 7, None, None)
        listed_backwards["rows"].reverse()
        shares = list(range(0, 101, 10))
        # (record, share of B, MB/s, ns, best, kernel)
        cases = (
            (self.record, shares, SWEEP_MBPS, SWEEP_NS, (30, 9020.0, "70:30"), (25.0, "3:1")),
            # best_row counts the rows as listed, here from 0:100 up to 100:0.
            (listed_backwards, shares, SWEEP_MBPS, SWEEP_NS, (30, 9020.0, "70:30"), None),
            (interleave_record(SWEEP_MBPS, SWEEP_NS, None, 1, 3), shares, SWEEP_MBPS, SWEEP_NS,
             None, (75.0, "1:3")),
            # One weight alone places nothing.
            (interleave_record([500.0], [90.0], 0, 2, None), [0], [500.0], [90.0],
             (0, 500.0, "100:0"), None),
        )
        for record, share_b, mbps, ns, best, kernel in cases:
            layout = self.plot.interleave_layout(record)
            self.assertEqual((layout.share_b, layout.mbps, layout.latency, layout.best,
                              layout.kernel), (share_b, mbps, ns, best, kernel))
        self.assertEqual(self.plot.interleave_layout(self.record).ratios,
                         [f"{100 - s}:{s}" for s in shares])

    def test_the_picture_holds_the_layout(self):
        figures = []
        self.plot.save = lambda figure, out_dir, stem: figures.append((stem, figure))
        self.plot.plot_interleave_sweep(1, self.record, ".")
        stem, figure = figures[0]
        self.assertEqual(stem, "interleave_sweep_1")
        ax, latency_ax = figure.axes
        lines = {line.get_gid(): (list(line.get_xdata()), list(line.get_ydata()))
                 for axes in (ax, latency_ax) for line in axes.lines}
        shares = list(range(0, 101, 10))
        self.assertEqual(lines, {"series-bandwidth": (shares, SWEEP_MBPS),
                                 "series-latency": (shares, SWEEP_NS),
                                 "best": ([30], [9020.0]),
                                 "kernel-weights": ([25.0, 25.0], [0, 1])})
        self.assertEqual([line.get_gid() for line in latency_ax.lines], ["series-latency"])
        self.assertEqual(sorted(text.get_text() for text in ax.texts),
                         ["best 70:30", "kernel weights 3:1"])
        self.assertEqual([text.get_text() for text in ax.get_legend().get_texts()],
                         ["bandwidth, 1R", "burst latency", "best 70:30: 9020 MB/s",
                          "kernel weights 3:1 (75:25)"])
        self.assertEqual(ax.get_xlabel(), "share of node 2 [%]")
        ratio_ax, = ax.child_axes
        self.assertEqual([label.get_text() for label in ratio_ax.get_xticklabels()],
                         [f"{100 - s}:{s}" for s in shares])
        self.assertEqual(ax.get_title(), "Buffers interleaved over nodes 0 and 2, 1R\n"
                         "128-bit, partial lines, pages default")
        self.assertLess(max(SWEEP_MBPS), ax.get_ylim()[1])
        self.assertLess(max(SWEEP_NS), latency_ax.get_ylim()[1])

    def test_writes_each_sweep_as_svg_and_png(self):
        with open(FIXTURE) as f:
            document = json.load(f)
        # The second sweep names no best row and its kernel publishes no weights.
        document["measurements"] = [
            self.record, interleave_record(SWEEP_MBPS[::-1], SWEEP_NS, None, None, None, 1)]
        with open(RESULT_SCHEMA) as f:
            jsonschema.Draft202012Validator(json.load(f)).validate(document)
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "sweep.json")
            with open(path, "w") as f:
                json.dump(document, f)
            run = subprocess.run([sys.executable, PLOT, path, "-o", out], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(sorted(os.listdir(out)),
                             ["interleave_sweep_0.png", "interleave_sweep_0.svg",
                              "interleave_sweep_1.png", "interleave_sweep_1.svg", "sweep.json"])
            with open(os.path.join(out, "interleave_sweep_0.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            svgs = []
            for number in (0, 1):
                with open(os.path.join(out, f"interleave_sweep_{number}.svg")) as f:
                    svgs.append(f.read())
        marks = [re.findall(r'id="(best|kernel-weights|series-[^"]*)"', svg) for svg in svgs]
        self.assertEqual(sorted(marks[0]),
                         ["best", "kernel-weights", "series-bandwidth", "series-latency"])
        self.assertEqual(sorted(marks[1]), ["series-bandwidth", "series-latency"])
        self.assertIn("best 70:30", svgs[0])
        self.assertIn("kernel weights 3:1", svgs[0])
        self.assertIn("share of node 1 [%]", svgs[1])
        self.assertIn("burst latency [ns]", svgs[1])


if __name__ == "__main__":
    unittest.main()
