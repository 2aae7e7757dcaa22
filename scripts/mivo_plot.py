"""Draws the figures of a mivo result document (mivo --json FILE).

  mivo-plot RESULT.json [-o DIR]

Writes, as SVG and PNG into DIR (default: the current directory):
  loaded_latency.*        latency over bandwidth, one line per memory target
  loaded_latency_mixes_<n>.*
                          for memory target n measured with two or more mixes
                          (-Z --mixes): its curves overlaid, one line per mix,
                          each marked where it first reaches twice its idle latency
  latency_<n>.*           the distribution of latency measurement n: histogram,
                          cumulative share, median/99th/99.9th marked
  bandwidth.*             the one-second samples of every bandwidth mix over time
  sweep_<n>.*             latency over working-set size of sweep n (--sweep): the
                          average, a band from median to 99th percentile, and the
                          levels of the hierarchy marked at their sizes
  bandwidth_sweep_<n>.*   bandwidth over working-set size per load worker of the
                          bandwidth sweeps (--sweep with -B or -T) of one setting n:
                          one line per count of load cores, each curve's levels
                          marked at its per-worker sizes, and the latency sweep
                          beside it on the same size axis where the document has one
  c2c_<n>.*               the cache-line handoff latency of every pair of processors
                          of core-to-core measurement n as a heat map, nodes and
                          last-level-cache groups outlined, SMT siblings marked
  scaling_<n>.*           bandwidth over the number of load cores of scaling
                          measurement n: perfect linear scaling from one core, the
                          95 % level of the highest figure and the saturation point
  interleave_sweep_<n>.*  bandwidth and burst latency of interleave sweep n
                          (--interleave-sweep A,B) over B's share of the buffers, the
                          A:B ratio on the top axis, the best ratio marked and the
                          kernel's own weights where it publishes them
  matrix_<n>.*            matrix n of --matrix: processor nodes by memory nodes as a
                          heat map, each cell's value and the firmware's figure

A --repeat document draws every round thin and the medians over the rounds
that its figure list states thick (a c2c heat map per round, named); every figure of an interrupted run's document
("complete": false) carries a banner.
"""
import argparse
import collections
import json
import math
import os
import re
import sys
import textwrap

import matplotlib

import mivo_figures
from mivo_figures import (interleave_label, latency_label, mix_name, page_size_of,  # noqa: F401
                          repeated, rounds_text, series_of, settings_text, sweep_label,
                          target_name, traffic_label)

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import transforms  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.patches import Rectangle  # noqa: E402
from matplotlib.ticker import (FuncFormatter, LogLocator, MaxNLocator,  # noqa: E402
                               NullFormatter)

# Text stays text in the SVG, so it can be searched and read by tools.
plt.rcParams["svg.fonttype"] = "none"

PERCENTILES = (("median_ns", "median", "tab:green"), ("p99_ns", "99th", "tab:orange"),
               ("p999_ns", "99.9th", "tab:red"))


def command_text(document):
    return " ".join(document.get("command_line") or []) or "command line not recorded"


def slug(text):
    return re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-")


# What plot_all() reads of the document for every figure: incomplete is the
# banner of an interrupted run (None for a complete one), summaries the
# medians over --repeat rounds that the document's figure list states.
MARKS = {"incomplete": None, "summaries": mivo_figures.Summaries({})}


def round_suffix(m):
    """Names a record's --repeat round where a plot draws one record alone."""
    return f", --repeat round {m['round']}" if m.get("round") else ""


def incomplete_text(document):
    if document.get("complete", True):
        return None
    stopped = mivo_figures.last_round(document)
    where = f" in round {stopped}" if stopped else ""
    return (f"INTERRUPTED RUN: stopped{where} before it finished; "
            "these figures hold only what it measured")


def disturbed_suffix(m):
    """What a legend entry of a record adds when mivo marked it disturbed."""
    return ", disturbed" if mivo_figures.disturbed(m) else ""


def disturbed_rows(m):
    """The rows of a record with rows of their own (scaling) that mivo marked disturbed."""
    return [row for row in m.get("rows") or []
            if isinstance(row.get("disturbance"), dict) and row["disturbance"].get("disturbed")]


def note_disturbed(ax, records):
    """A line under the title of a plot that draws disturbed records or rows:
    which rounds, and the most of their time other work took."""
    marked = [m for m in records if mivo_figures.disturbed(m)]
    rows = [row for m in records for row in disturbed_rows(m)]
    if not marked and not rows:
        return
    lost = [m["disturbance"].get("lost_pct") for m in marked]
    lost += [row["disturbance"].get("lost_pct") for row in rows]
    lost = [v for v in lost if isinstance(v, (int, float))]
    rounds = sorted({m["round"] for m in marked if m.get("round")})
    where = (f" in round{'s' if len(rounds) > 1 else ''} {', '.join(map(str, rounds))}"
             if rounds else "")
    what = f"{len(rows)} disturbed row{'s' if len(rows) != 1 else ''}" if rows and not marked \
        else f"DISTURBED{where}"
    most = f": other work took up to {max(lost):.1f} % of the measuring time" if lost else ""
    ax.title.set_text(f"{ax.get_title()}\n{what}{most}; the figures may read high (latency) "
                      "or low (bandwidth)")


def save(figure, out_dir, stem):
    if MARKS["incomplete"]:
        # Above everything drawn so far: titles and top axes of some plots
        # reach beyond the figure's own top edge.
        top = figure.get_tightbbox(figure.canvas.get_renderer()).y1 / figure.get_figheight()
        figure.suptitle(MARKS["incomplete"], color="white", fontsize=10, fontweight="bold",
                        y=max(1.0, top) + 10 / 72 / figure.get_figheight(), va="bottom",
                        backgroundcolor="tab:red",
                        gid="incomplete")
    paths = []
    for ext in ("svg", "png"):
        path = os.path.join(out_dir, f"{stem}.{ext}")
        figure.savefig(path, dpi=120, bbox_inches="tight")
        paths.append(path)
    plt.close(figure)
    return paths


def median_curve(series):
    """The curve of the rounds' medians as the document states them, point by
    point in order of delay; a point without both summaries is left out."""
    summaries = MARKS["summaries"]

    def points(key):
        return lambda m: ((p["delay"], p[key], {"delay": p["delay"]}) for p in m["curve"])

    bandwidth = summaries.across(series, "bandwidth_mbps", points("bandwidth_mbps"))
    latency = summaries.across(series, "latency_ns", points("latency_ns"))
    # Largest delay first, as the producer lists them: least load first.
    return [{"delay": delay, "bandwidth_mbps": bandwidth[delay].value,
             "latency_ns": latency[delay].value}
            for delay in sorted(bandwidth.keys() & latency.keys(), reverse=True)]


def merged_rounds(records):
    """One loaded-latency record per series: a repeated one with the median
    curve over its rounds, the others as they are."""
    merged = []
    for s in series_of(records, settings_text):
        first = s.rounds[0][1]
        if repeated(s):
            first = dict(first, curve=median_curve(s), rounds=len(s.rounds))
        merged.append(first)
    return merged


def plot_loaded_latency(measurements, out_dir):
    figure, ax = plt.subplots(figsize=(8, 5))
    points = []
    for s in series_of(measurements, settings_text):
        index = s.rounds[0][1]["target"]["index"]
        curves = [m["curve"] for _, m in s.rounds]
        points += [(p["bandwidth_mbps"], p["latency_ns"]) for curve in curves for p in curve]
        if not repeated(s):
            first = s.rounds[0][1]
            line, = ax.plot([p["bandwidth_mbps"] for p in curves[0]],
                            [p["latency_ns"] for p in curves[0]], marker="o",
                            label=s.label + disturbed_suffix(first),
                            linestyle="--" if mivo_figures.disturbed(first) else "-")
            line.set_gid(f"series-memory-{index}")
            continue
        middle = median_curve(s)
        line, = ax.plot([p["bandwidth_mbps"] for p in middle], [p["latency_ns"] for p in middle],
                        marker="o", linewidth=2.2, zorder=3,
                        label=f"{s.label}: median of {len(curves)} rounds")
        line.set_gid(f"median-memory-{index}-{slug(s.label)}")
        for number, m in s.rounds:
            faint, = ax.plot([p["bandwidth_mbps"] for p in m["curve"]],
                             [p["latency_ns"] for p in m["curve"]], linewidth=0.9, alpha=0.45,
                             marker=".", color=line.get_color(),
                             linestyle="--" if mivo_figures.disturbed(m) else "-",
                             label=f"round {number}{disturbed_suffix(m)}" if len(curves) <= 6
                             else None)
            faint.set_gid(f"round-{number}-memory-{index}-{slug(s.label)}")
    ax.set_xlabel("bandwidth [MB/s]")
    ax.set_ylabel("average latency [ns]")
    ax.set_title("Loaded latency")
    note_disturbed(ax, measurements)
    ax.set_xlim(0, padded_top(bw for bw, _ in points))
    ax.set_ylim(0, padded_top(ns for _, ns in points))
    ax.grid(True, alpha=0.3)
    # A write mix climbs steeply at low bandwidth into the upper left, where a
    # legend inside the axes would cover its last points.
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.12), fontsize=8)
    return save(figure, out_dir, "loaded_latency")


# One line of a target's overlay of mixes: mix the name of the mix, points the
# (bandwidth, latency) pairs of its curve in order of rising bandwidth, idle_ns
# the latency at the lowest bandwidth (the record has no unloaded figure of its
# own) and doubled the first point at or above twice that, None when there is none.
MixCurve = collections.namedtuple("MixCurve", "mix points idle_ns doubled")


def mix_curves(records):
    """(target, [MixCurve, ...]) of every target with two or more loaded-latency
    records, targets and mixes in the order of the document."""
    by_target = {}
    for m in records:
        by_target.setdefault(m["target"]["index"], []).append(m)
    overlays = []
    for group in by_target.values():
        if len(group) < 2:
            continue
        curves = []
        for m in group:
            # Sorted by delay, a curve that saturates can fold back in bandwidth.
            points = sorted(((p["bandwidth_mbps"], p["latency_ns"]) for p in m["curve"]),
                            key=lambda point: point[0])
            idle = points[0][1] if points else None
            # Measured points only: an interpolated crossing was never observed.
            doubled = next((point for point in points if point[1] >= 2 * idle), None)
            name = mix_name(m["mix"]) + (f", median of {m['rounds']} rounds" if m.get("rounds")
                                         else "")
            curves.append(MixCurve(name, points, idle, doubled))
        overlays.append((group[0]["target"], curves))
    return overlays


def mix_label(curve):
    if curve.idle_ns is None:
        return f"{curve.mix} (no points)"
    text = f"{curve.mix}: idle {curve.idle_ns:.0f} ns"
    if curve.doubled is None:
        return text + " (stays below 2x idle)"
    bandwidth, latency = curve.doubled
    return text + f", 2x idle at {bandwidth:.0f} MB/s ({latency:.0f} ns)"


def padded_top(values, share=0.08):
    """Upper limit of an axis from zero that keeps the highest value clear of the edge."""
    # Autoscaling pads by a share of the values' own spread: curves of one point
    # each, or close together far above zero, get almost none and sit on the edge.
    return max(values, default=0) * (1 + share) or 1


def plot_mix_curves(target, curves, out_dir):
    figure, ax = plt.subplots(figsize=(8, 5))
    for curve in curves:
        slug = curve.mix.replace(" ", "-")
        line, = ax.plot([bw for bw, _ in curve.points], [ns for _, ns in curve.points],
                        marker="o", markersize=4, label=mix_label(curve))
        line.set_gid(f"mix-{slug}")
        if curve.doubled:
            ax.plot([curve.doubled[0]], [curve.doubled[1]], linestyle="", marker="D",
                    markersize=9, color=line.get_color(), markeredgecolor="black",
                    markeredgewidth=0.8, zorder=4, gid=f"doubled-{slug}")
    ax.set_xlabel("bandwidth [MB/s]")
    ax.set_ylabel("average latency [ns]")
    ax.set_title(f"Loaded latency by mix, {target_name(target)}\n"
                 "diamond: first point at twice the idle latency (latency at the lowest bandwidth)",
                 fontsize=10)
    points = [point for curve in curves for point in curve.points]
    ax.set_xlim(0, padded_top(bw for bw, _ in points))
    ax.set_ylim(0, padded_top(ns for _, ns in points))
    ax.grid(True, alpha=0.3)
    # A write mix saturates at a fraction of a read mix's bandwidth and climbs
    # through any corner of the axes; below them the legend hides no curve.
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.12), fontsize=9)
    return save(figure, out_dir, f"loaded_latency_mixes_{target['index']}")


def plot_latency(number, m, out_dir, series=None):
    """One latency measurement, or with series the rounds of one: their samples
    together, each round's cumulative share, the percentiles' medians."""
    records = [r for _, r in series.rounds] if series and repeated(series) else [m]
    merged = collections.Counter()
    for r in records:
        for ns, count in r["histogram_ns"]:
            merged[ns] += count
    rows = sorted(merged.items())
    if len(records) == 1:
        marks = {key: records[0][key] for key, _, _ in PERCENTILES}
    else:
        marks = {}
        for key, _, _ in PERCENTILES:
            found = MARKS["summaries"].across(series, key, lambda r, key=key: [(key, r[key], {})])
            if key in found:
                marks[key] = found[key].value
    samples = sum(r["samples"] for r in records)
    # The tail beyond 1.5 times the 99.9th percentile would flatten the body.
    limit = max(max(r["p999_ns"] for r in records) * 1.5, marks.get("median_ns", 0) * 2, 10)
    figure, ax = plt.subplots(figsize=(8, 5))
    shown = [(ns, count) for ns, count in rows if ns <= limit]
    # Bins no finer than the spacing of the rows: the counter's tick quantises them.
    gaps = sorted(b - a for (a, _), (b, _) in zip(shown, shown[1:]))
    width = max(gaps[len(gaps) // 2] if gaps else 1, limit / 150, 1)
    bins = max(10, int(limit / width))
    counts, _, _ = ax.hist([ns for ns, _ in shown], weights=[count for _, count in shown],
                           bins=bins, range=(0, limit), color="tab:blue", alpha=0.6,
                           label="samples" if len(records) == 1
                           else f"samples of all {len(records)} rounds")
    ax.set_ylim(0, padded_top(counts))
    ax.set_xlabel("latency [ns]")
    ax.set_ylabel("samples per bin")
    ax.set_xlim(0, limit)
    cdf_ax = ax.twinx()
    for n, r in enumerate(records):
        total = sum(count for _, count in r["histogram_ns"]) or 1
        running, xs, ys = 0, [], []
        for ns, count in sorted(r["histogram_ns"]):
            running += count
            xs.append(min(ns, limit))
            ys.append(running / total)
        name = "cumulative share" + (f", round {r['round']}" if len(records) > 1 else "")
        # Rounds lie close together: a style of their own tells them apart.
        step, = cdf_ax.step(xs, ys, where="post", color="black",
                            linestyle=("-", "--", ":", "-.")[n % 4] if len(records) > 1 else "-",
                            linewidth=1.2 if len(records) == 1 else 0.9,
                            label=name if len(records) <= 6 else None)
        step.set_gid(f"cdf-round-{r['round']}" if len(records) > 1 else "cdf")
    if len(records) > 6:
        step.set_label(f"cumulative share, {rounds_text(series)}")
    cdf_ax.set_ylim(0, 1.02)
    cdf_ax.set_ylabel("cumulative share of samples")
    for key, label, colour in PERCENTILES:
        if key not in marks:
            continue
        value = marks[key]
        text = f"{value:g}"
        name = f"{label}: {text} ns" + ("" if len(records) == 1 else
                                       f" (median of {len(records)} rounds)")
        line = ax.axvline(value, color=colour, linestyle="--", label=name)
        line.set_gid(f"{key}-{text}")
    handles = ax.get_legend_handles_labels()
    cdf_handles = cdf_ax.get_legend_handles_labels()
    ax.legend(handles[0] + cdf_handles[0], handles[1] + cdf_handles[1], loc="center right",
              fontsize=8 if len(records) > 1 else None)
    rounds = "" if len(records) == 1 else f", {rounds_text(series)}"
    ax.set_title(f"{m['mode'].capitalize()} latency ({m['pattern']}), {target_name(m['target'])},"
                 f" processor {m['cpu']}: {samples} samples{rounds}")
    note_disturbed(ax, records)
    return save(figure, out_dir, f"latency_{number}")


def size_label(size):
    """4 KiB, 1 MiB, 1 GiB: the tick labels of a base-2 size axis."""
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale:
            return f"{size / scale:.3g} {unit}"
    return f"{size:g} B"


# What a sweep plot shows, sizes ascending: average, median and p99 the figures
# at each size (over --repeat rounds the medians of average and median the
# document states, and the highest 99th percentile of any round), rounds each
# round's (number, averages), resolved whether a size's percentiles stand above
# the counter's step, step_ns that step (None where the record does not give
# it), levels the (name, bytes) marks and walks the page-walk steps' sizes.
SweepLayout = collections.namedtuple(
    "SweepLayout", "sizes average median p99 rounds resolved step_ns levels walks")


def sweep_layout(records, series=None):
    """The layout of one sweep, or of the rounds of one (series, records in
    round order)."""
    by_size = collections.defaultdict(list)
    for m in records:
        for p in m["points"]:
            by_size[p["bytes"]].append(p)
    if len(records) == 1:
        sizes = sorted(by_size)
        average, median = ([by_size[size][0][key] for size in sizes]
                           for key in ("average_ns", "median_ns"))
    else:
        def stated(key):
            return MARKS["summaries"].across(series, key, lambda m: (
                (p["bytes"], p[key], {"size": p["bytes"]}) for p in m["points"]))
        averages, medians = stated("average_ns"), stated("median_ns")
        sizes = sorted(averages.keys() & medians.keys())
        average = [averages[size].value for size in sizes]
        median = [medians[size].value for size in sizes]
    p99 = [max(p["p99_ns"] for p in by_size[size]) for size in sizes]
    steps = [m.get("counter_step_ns") for m in records if m.get("counter_step_ns")]
    step_ns = max(steps) if steps else None
    # A median below one step of the counter is the rounding of a few ticks,
    # and so is every percentile near it; a median of 0 says the same where
    # the record does not give the step.
    resolved = [value > 0 and (step_ns is None or value >= step_ns) for value in median]
    first = records[0]
    levels = [(level["name"].replace(" (found from the curve)", ""), level["bytes"])
              for level in first["levels"] if level["bytes"] is not None]
    walks = []
    if first["levels_from"] == "sysfs" and levels:
        # Past the last cache only the page tables add steps: every hop of a
        # whole-set random cycle lands on a page of its own.
        last = max(size for _, size in levels)
        walks = [size for size in first.get("curve_steps", []) if size > last]
    rounds = [(m.get("round"), [p["average_ns"] for p in sorted(m["points"],
                                                                key=lambda p: p["bytes"])])
              for m in records] if len(records) > 1 else []
    return SweepLayout(sizes, average, median, p99, rounds, resolved, step_ns, levels, walks)


def runs(flags):
    """(start, end) index ranges, end inclusive, of consecutive true flags."""
    spans, start = [], None
    for i, flag in enumerate(list(flags) + [False]):
        if flag and start is None:
            start = i
        elif not flag and start is not None:
            spans.append((start, i - 1))
            start = None
    return spans


def sweep_notes(layout):
    notes = []
    hidden = [size for size, ok in zip(layout.sizes, layout.resolved) if not ok]
    if hidden:
        step = (f"the time-stamp counter's step of {layout.step_ns:.1f} ns"
                if layout.step_ns else "one step of the time-stamp counter")
        where = (f"up to {size_label(hidden[-1])}" if hidden == layout.sizes[:len(hidden)]
                 else f"at {len(hidden)} of {len(layout.sizes)} sizes")
        notes.append(f"No percentile band {where}: the median there is below {step}, "
                     "so the timed hops' percentiles are not resolved.")
    outside = [size for size, ok, avg, low, high in zip(layout.sizes, layout.resolved,
                                                         layout.average, layout.median,
                                                         layout.p99)
               if ok and not low <= avg <= high]
    if outside:
        notes.append(f"At {len(outside)} size(s) the average lies outside the band: it comes "
                     "from the untimed walk, the band from the hops timed one by one.")
    return notes


def level_labels(ax, marks):
    """Names above the axes at each mark's size, in two rows where neighbours
    would run into each other; above the frame they cover no curve."""
    to_axes = ax.transData + ax.transAxes.inverted()
    last = {0: -1.0, 1: -1.0}
    for text, size, colour, gid in sorted(marks, key=lambda mark: mark[1]):
        x = to_axes.transform((size, 1))[0]
        row = 0 if x - last[0] > 0.13 else 1 if x - last[1] > 0.13 else 0
        last[row] = x
        label = ax.annotate(text, (size, 1), xycoords=("data", "axes fraction"),
                            xytext=(0, 3 + 11 * row), textcoords="offset points", ha="center",
                            va="bottom", fontsize=8, color=colour, annotation_clip=False)
        label.set_gid(f"label-{gid}")


def plot_sweep(number, m, out_dir, series=None):
    records = [r for _, r in series.rounds] if series and repeated(series) else [m]
    layout = sweep_layout(records, series)
    sizes = layout.sizes
    figure, ax = plt.subplots(figsize=(9, 5.5))
    lows = np.array(layout.median)
    highs = np.array(layout.p99)
    for start, end in runs(layout.resolved):
        # A lone resolved size has no width to fill: its two marks stand for the band.
        span = slice(start, end + 1)
        bands = len([c for c in ax.collections if (c.get_gid() or "").startswith("band-")])
        # The runs of one band share one legend entry.
        band = ax.fill_between(sizes[span], lows[span], highs[span], color="tab:blue",
                               alpha=0.2, linewidth=0,
                               label=None if bands else "median to 99th percentile (timed hops)")
        band.set_gid("band-median-p99" + (f"-{bands + 1}" if bands else ""))
        if start == end:
            ax.plot([sizes[start]] * 2, [lows[start], highs[start]], color="tab:blue", alpha=0.4,
                    linewidth=4, gid=f"band-point-{sizes[start]}")
    disturbed_rounds = {r.get("round") for r in records if mivo_figures.disturbed(r)}
    for number_, averages in layout.rounds:
        faint, = ax.plot(sizes[:len(averages)], averages, color="tab:blue", alpha=0.35,
                         linestyle="--" if number_ in disturbed_rounds else "-",
                         linewidth=0.8, label=f"average, round {number_}"
                         f"{', disturbed' if number_ in disturbed_rounds else ''}"
                         if len(layout.rounds) <= 6 else None)
        faint.set_gid(f"average-round-{number_}")
    name = "average (untimed walk)" + (f", median of {len(records)} rounds" if layout.rounds
                                       else "")
    line, = ax.plot(sizes, layout.average, marker=".", color="tab:blue", label=name,
                    linewidth=2 if layout.rounds else 1.5)
    line.set_gid("series-average")
    marks = []
    for name_, size in layout.levels:
        mark = ax.axvline(size, color="tab:gray", linestyle="--", linewidth=1)
        mark.set_gid(f"level-{size}")
        marks.append((f"{name_}: {size_label(size)}", size, "tab:gray", f"level-{size}"))
    for size in layout.walks:
        mark = ax.axvline(size, color="tab:purple", linestyle=":", linewidth=1.2)
        mark.set_gid(f"walk-{size}")
        marks.append((f"page walk: {size_label(size)}", size, "tab:purple", f"walk-{size}"))
    ax.set_xscale("log", base=2)
    # A share of the span beyond either end (at least a quarter of a
    # doubling): no point sits on the frame.
    pad = 2 ** max(0.25, 0.04 * math.log2(sizes[-1] / sizes[0]))
    ax.set_xlim(sizes[0] / pad, sizes[-1] * pad)
    ticks = [1 << k for k in range(12, 41, 2) if sizes[0] <= 1 << k <= sizes[-1]]
    ax.set_xticks(ticks, [size_label(t) for t in ticks])
    ax.set_xlabel("working set")
    ax.set_ylabel("latency [ns]")
    ax.set_yscale("log")
    shown = [v for v in layout.average if v > 0]
    shown += [v for low, high, ok in zip(layout.median, layout.p99, layout.resolved) if ok
              for v in (low, high)]
    shown += [v for _, averages in layout.rounds for v in averages if v > 0]
    ax.set_ylim(min(shown) / 1.4, max(shown) * 1.4)
    ax.grid(True, which="major", alpha=0.3)
    level_labels(ax, marks)
    # The curve climbs to the right: the upper left stays free.
    ax.legend(loc="upper left", fontsize=8)
    source = "from sysfs" if m["levels_from"] == "sysfs" else "found from the curve"
    rounds = f", {rounds_text(series)}" if layout.rounds else ""
    ax.set_title(f"{m['mode'].capitalize()} latency sweep, {target_name(m['target'])}, processor "
                 f"{m['cpu']}, stride {m['stride_bytes']} B, pages {m['page_size']}{rounds}\n"
                 f"levels {source}", fontsize=10, pad=30)
    note_disturbed(ax, records)
    notes = sweep_notes(layout)
    if notes:
        note = ax.text(0, -0.13, "\n".join(textwrap.fill(n, 125) for n in notes),
                       transform=ax.transAxes, ha="left", va="top", fontsize=8)
        note.set_gid("sweep-notes")
    return save(figure, out_dir, f"sweep_{number}")


# What a bandwidth sweep plot shows: curves one (cores, sizes, mbps, rounds)
# per count of load cores, ascending (over --repeat rounds mbps the medians
# the document states and rounds each round's (number, sizes, mbps)), and
# levels the (name, bytes, cores) marks: every curve's levels per worker,
# a mark that several curves share under the fewest cores.
BandwidthSweepLayout = collections.namedtuple("BandwidthSweepLayout", "curves levels")
BandwidthCurve = collections.namedtuple("BandwidthCurve", "cores sizes mbps rounds")


def bandwidth_sweep_layout(records):
    curves, levels = [], {}
    for s in series_of(records, mivo_figures.bandwidth_sweep_label):
        first = s.rounds[0][1]
        if repeated(s):
            stated = MARKS["summaries"].across(s, "mbps", lambda m: (
                (p["bytes"], p["mbps"], {"size": p["bytes"], "cores": m["cores"]})
                for p in m["points"]))
            sizes = sorted(stated)
            mbps = [stated[size].value for size in sizes]
            rounds = [(number, [p["bytes"] for p in sorted(m["points"], key=lambda p: p["bytes"])],
                       [p["mbps"] for p in sorted(m["points"], key=lambda p: p["bytes"])])
                      for number, m in s.rounds]
        else:
            points = sorted(first["points"], key=lambda p: p["bytes"])
            sizes, mbps, rounds = [p["bytes"] for p in points], [p["mbps"] for p in points], []
        curves.append(BandwidthCurve(first["cores"], sizes, mbps, rounds))
        for level in first["levels"]:
            if level["bytes"] is None:
                continue
            name = level["name"].replace(" (found from the curve)", "")
            mark = (name, level["bytes"])
            levels[mark] = min(levels.get(mark, first["cores"]), first["cores"])
    curves.sort(key=lambda curve: curve.cores)
    return BandwidthSweepLayout(curves, sorted((name, size, cores)
                                               for (name, size), cores in levels.items()))


def size_axis(ax, sizes):
    """A base-2 working-set axis over sizes, a share of the span beyond either end."""
    ax.set_xscale("log", base=2)
    pad = 2 ** max(0.25, 0.04 * math.log2(max(sizes) / min(sizes)))
    ax.set_xlim(min(sizes) / pad, max(sizes) * pad)
    ticks = [1 << k for k in range(4, 41) if min(sizes) <= 1 << k <= max(sizes)]
    # Every doubling on a short axis, every second one on a long one.
    ticks = ticks if len(ticks) <= 10 else [t for t in ticks if t.bit_length() % 2]
    ax.set_xticks(ticks, [size_label(t) for t in ticks])
    ax.set_xlabel("working set per load worker")


CURVE_COLOURS = ("tab:blue", "tab:orange", "tab:green", "tab:red", "tab:purple", "tab:brown",
                 "tab:pink", "tab:olive", "tab:cyan", "tab:gray")


def latency_beside(document, records):
    """The latency sweep of the same memory target to draw beside, burst before
    delayed, or None."""
    index = records[0]["target"].get("index")
    sweeps = [m for m in document.get("measurements", []) if m["kind"] == "sweep"
              and m["target"].get("index") == index]
    sweeps.sort(key=lambda m: (m["mode"] != "burst", m.get("round") or 0))
    return sweeps[0] if sweeps else None


def plot_bandwidth_sweeps(records, out_dir, document):
    written = []
    groups = {}
    for m in records:
        groups.setdefault(settings_text(m), []).append(m)
    for number, group in enumerate(groups.values()):
        layout = bandwidth_sweep_layout(group)
        latency = latency_beside(document, group)
        figure, axes = plt.subplots(1, 2 if latency else 1, figsize=(15 if latency else 9, 5.5),
                                    squeeze=False)
        ax = axes[0][0]
        colour = {curve.cores: CURVE_COLOURS[i % len(CURVE_COLOURS)]
                  for i, curve in enumerate(layout.curves)}
        for curve in layout.curves:
            for round_, sizes, mbps in curve.rounds:
                faint, = ax.plot(sizes, mbps, color=colour[curve.cores], alpha=0.35,
                                 linewidth=0.8)
                faint.set_gid(f"curve-{curve.cores}-round-{round_}")
            name = cores_text(curve.cores) + (f", median of {len(curve.rounds)} rounds"
                                              if curve.rounds else "")
            line, = ax.plot(curve.sizes, curve.mbps, marker=".", color=colour[curve.cores],
                            label=name, linewidth=2 if curve.rounds else 1.5)
            line.set_gid(f"curve-{curve.cores}")
        marks = []
        shown = [size for curve in layout.curves for size in curve.sizes]
        # A level beyond the sizes measured would stretch the axis to reach it.
        for name, size, cores in [level for level in layout.levels
                                  if min(shown) <= level[1] <= max(shown)]:
            mark = ax.axvline(size, color=colour[cores], linestyle="--", linewidth=1, alpha=0.7)
            mark.set_gid(f"level-{cores}-{size}")
            per = "" if cores == layout.curves[0].cores else f" ({cores_text(cores)})"
            marks.append((f"{name}{per}: {size_label(size)}", size, colour[cores],
                          f"level-{cores}-{size}"))
        size_axis(ax, shown)
        ax.set_yscale("log")
        # A curve spans a decade or two: labels at 1, 2 and 5 of each read without a calculator.
        ax.yaxis.set_major_locator(LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
        ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:,.0f}"))
        ax.yaxis.set_minor_formatter(NullFormatter())
        ax.set_ylabel("bandwidth [MB/s]")
        ax.grid(True, which="major", alpha=0.3)
        level_labels(ax, marks)
        # The curves fall to the right: the lower left stays free.
        ax.legend(loc="lower left", fontsize=8)
        m = group[0]
        source = "from sysfs" if m["levels_from"] == "sysfs" else "found from the curve"
        ax.set_title(f"Bandwidth over working set, {settings_text(m)}\n"
                     f"levels per load worker {source}", fontsize=10, pad=30)
        note_disturbed(ax, group)
        if latency:
            right = axes[0][1]
            points = sorted(latency["points"], key=lambda p: p["bytes"])
            line, = right.plot([p["bytes"] for p in points], [p["average_ns"] for p in points],
                               marker=".", color="tab:blue", label="average (untimed walk)")
            line.set_gid("latency-average")
            lat_marks = []
            for level in latency["levels"]:
                if level["bytes"] is None or not (points[0]["bytes"] <= level["bytes"]
                                                  <= points[-1]["bytes"]):
                    continue
                name = level["name"].replace(" (found from the curve)", "")
                mark = right.axvline(level["bytes"], color="tab:gray", linestyle="--",
                                     linewidth=1)
                mark.set_gid(f"latency-level-{level['bytes']}")
                lat_marks.append((f"{name}: {size_label(level['bytes'])}", level["bytes"],
                                  "tab:gray", f"latency-level-{level['bytes']}"))
            size_axis(right, [p["bytes"] for p in points])
            right.set_xlabel("working set")
            right.set_yscale("log")
            right.set_ylabel("latency [ns]")
            right.grid(True, which="major", alpha=0.3)
            level_labels(right, lat_marks)
            right.legend(loc="upper left", fontsize=8)
            right.set_title(f"{latency['mode'].capitalize()} latency sweep, processor "
                            f"{latency['cpu']}, stride {latency['stride_bytes']} B",
                            fontsize=10, pad=30)
        written += save(figure, out_dir, f"bandwidth_sweep_{number}")
    return written


# What a core-to-core heat map shows, in the processors' listed order: cpus the
# processor numbers, matrix the median one-way latency of every pair (NaN where
# there is none), siblings the (row, column) cells of SMT siblings, nodes and
# llcs the half-open index ranges [start, end) of each group along the diagonal;
# measured the (row, column, group number) cells of two processors of one
# measured cache group, which need not lie next to each other in that order.
C2cLayout = collections.namedtuple("C2cLayout", "cpus matrix siblings nodes llcs measured")


def group_spans(processors, key, skip=None):
    """Runs of consecutive processors with the same value of key, as (start, end)."""
    spans = []
    start = 0
    for i in range(1, len(processors) + 1):
        if i == len(processors) or processors[i][key] != processors[start][key]:
            if processors[start][key] != skip:
                spans.append((start, i))
            start = i
    return spans


def c2c_layout(m):
    processors = m["processors"]
    cpus = [p["cpu"] for p in processors]
    index = {cpu: i for i, cpu in enumerate(cpus)}
    matrix = np.full((len(cpus), len(cpus)), np.nan)
    for pair in m["pairs"]:
        a, b = pair["cpus"]
        if a in index and b in index and a != b:
            matrix[index[a], index[b]] = matrix[index[b], index[a]] = pair["median_ns"]
    siblings = [(i, index[s]) for i, p in enumerate(processors)
                for s in p["siblings"] if s != p["cpu"] and s in index]
    groups = m.get("measured_groups", {}).get("groups", [])
    measured = sorted((index[a], index[b], number) for number, group in enumerate(groups)
                      for a in group for b in group if a != b and a in index and b in index)
    return C2cLayout(cpus, matrix, sorted(siblings), group_spans(processors, "node"),
                     group_spans(processors, "llc", skip=-1), measured)


def cell_text(ns):
    return f"{ns:.1f}" if ns < 1000 else f"{ns:.0f}"


def plot_c2c(number, m, out_dir):
    layout = c2c_layout(m)
    n = len(layout.cpus)
    side = min(max(4 + 0.35 * n, 5.5), 14)
    figure, ax = plt.subplots(figsize=(side + 1.5, side))
    colours = plt.get_cmap("viridis").copy()
    colours.set_bad("lightgrey")
    finite = layout.matrix[np.isfinite(layout.matrix)]
    image = ax.imshow(np.ma.masked_invalid(layout.matrix), cmap=colours, interpolation="nearest",
                      vmin=finite.min() if finite.size else 0,
                      vmax=finite.max() if finite.size else 1)
    image.set_gid("c2c-matrix")
    bar = figure.colorbar(image, ax=ax, fraction=0.046, pad=0.04)
    bar.set_label("median one-way latency [ns]")
    show_values = n <= 16
    if show_values:
        size = 9 if n <= 8 else 7
        for (row, column), ns in np.ndenumerate(layout.matrix):
            if math.isnan(ns):
                continue
            r, g, b, _ = colours(image.norm(ns))
            # Dark text on the light end of the scale, light text on the dark end.
            ink = "black" if 0.299 * r + 0.587 * g + 0.114 * b > 0.5 else "white"
            ax.text(column, row, cell_text(ns), ha="center", va="center", fontsize=size,
                    color=ink)
    # With values in the cells the mark sits in a corner, out of the text's way.
    offset = -0.3 if show_values else 0
    ax.scatter([column + offset for _, column in layout.siblings],
               [row + offset for row, _ in layout.siblings],
               s=max(6, min(40, 900 / n)), marker="o", facecolor="white", edgecolor="black",
               linewidth=0.6, zorder=3, gid="smt-siblings")
    for spans, key, width, style in ((layout.llcs, "llc", 1.2, "--"),
                                     (layout.nodes, "node", 2.4, "-")):
        for start, end in spans:
            outline = Rectangle((start - 0.5, start - 0.5), end - start, end - start, fill=False,
                                edgecolor="red" if key == "node" else "white", linewidth=width,
                                linestyle=style, zorder=4)
            outline.set_gid(f"{key}-{m['processors'][start][key]}")
            ax.add_patch(outline)
    # A measured group's processors may lie anywhere in topology order: each
    # of its cells is outlined.
    for row, column, number in layout.measured:
        cell = Rectangle((column - 0.5, row - 0.5), 1, 1, fill=False, edgecolor="orange",
                         linewidth=1.6, zorder=5)
        cell.set_gid(f"measured-{number}-{layout.cpus[row]}-{layout.cpus[column]}")
        ax.add_patch(cell)
    # Thinned labels still name the processors; the top axis names the nodes
    # because a thinned row of processor numbers no longer shows them.
    step = max(1, math.ceil(n / 32))
    ticks = list(range(0, n, step))
    labels = [str(layout.cpus[i]) for i in ticks]
    size = 9 if n <= 32 else 7
    ax.set_xticks(ticks, labels, fontsize=size, rotation=90 if n > 16 else 0)
    ax.set_yticks(ticks, labels, fontsize=size)
    ax.set_xlabel("processor")
    ax.set_ylabel("processor")
    top = ax.secondary_xaxis("top")
    top.set_xticks([(start + end - 1) / 2 for start, end in layout.nodes],
                   [f"node {m['processors'][start]['node']}" for start, _ in layout.nodes])
    top.tick_params(length=0)
    handles = [Line2D([], [], color="red", linewidth=2.4, label="node")]
    if layout.llcs:
        handles.append(Line2D([], [], color="white", linewidth=1.2, linestyle="--",
                              label="last-level-cache group"))
    if layout.measured:
        handles.append(Rectangle((0, 0), 1, 1, fill=False, edgecolor="orange", linewidth=1.6,
                                 label="measured cache group"))
    if layout.siblings:
        handles.append(Line2D([], [], linestyle="", marker="o", markerfacecolor="white",
                              markeredgecolor="black", label="SMT siblings"))
    handles.append(Rectangle((0, 0), 1, 1, facecolor="lightgrey", label="no value"))
    # Below the axis labels, whose height is fixed in points whatever the figure's size;
    # grey behind the legend so the white outline shows in it.
    below = transforms.offset_copy(ax.transAxes, figure, y=-(60 if n > 16 else 45), units="points")
    legend = ax.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, 0),
                       bbox_transform=below, ncol=len(handles), fontsize=8, facecolor="darkgrey",
                       framealpha=1)
    legend.set_gid("c2c-legend")
    ax.set_title(f"Cache-line handoff between processors, median one-way latency over "
                 f"{m['rounds']} rounds{round_suffix(m)}", pad=24)
    note_disturbed(ax, [m])
    return save(figure, out_dir, f"c2c_{number}")


def matrix_cells(matrix):
    """(cells, firmware) as float arrays, rows the processor nodes and columns
    the memory nodes, NaN where the document holds null."""
    def grid(rows):
        return np.array([[np.nan if v is None else float(v) for v in row] for row in rows],
                        dtype=float).reshape(len(matrix["cpu_nodes"]), len(matrix["mem_nodes"]))
    firmware = matrix.get("firmware") or [[None] * len(matrix["mem_nodes"])
                                          for _ in matrix["cpu_nodes"]]
    return grid(matrix["cells"]), grid(firmware)


def plot_matrix(number, matrix, out_dir):
    cells, firmware = matrix_cells(matrix)
    rows, columns = cells.shape
    figure, ax = plt.subplots(figsize=(min(3 + 1.1 * columns, 14), min(2.2 + 0.8 * rows, 12)))
    colours = plt.get_cmap("viridis").copy()
    colours.set_bad("lightgrey")
    finite = cells[np.isfinite(cells)]
    image = ax.imshow(np.ma.masked_invalid(cells), cmap=colours, interpolation="nearest",
                      aspect="auto", vmin=finite.min() if finite.size else 0,
                      vmax=finite.max() if finite.size else 1)
    image.set_gid("matrix-cells")
    bar = figure.colorbar(image, ax=ax, fraction=0.046, pad=0.04)
    bar.set_label(f"{matrix['figure']} [{matrix['unit']}]")
    for (row, column), value in np.ndenumerate(cells):
        stated = firmware[row, column]
        if math.isnan(value):
            text, ink = "no value", "black"
        else:
            r, g, b, _ = colours(image.norm(value))
            ink = "black" if 0.299 * r + 0.587 * g + 0.114 * b > 0.5 else "white"
            text = cell_text(value)
        if not math.isnan(stated):
            # The firmware's own figure beside the measured one, where it gives one.
            text += f"\nfirmware {stated:.0f}"
        ax.text(column, row, text, ha="center", va="center", fontsize=9, color=ink)
    ax.set_xticks(range(columns), [f"node {n}" for n in matrix["mem_nodes"]])
    ax.set_yticks(range(rows), [f"node {n}" for n in matrix["cpu_nodes"]])
    ax.set_xlabel("memory node")
    ax.set_ylabel("processor node")
    ax.set_title(f"{matrix['kind'].capitalize()} matrix: {matrix['figure']} [{matrix['unit']}]")
    return save(figure, out_dir, f"matrix_{number}")


# What a scaling plot shows, rows in the order of their core counts: cores and
# mbps the figures, per_core the MB/s each core carries, share the part of the
# highest figure, saturation the (cores, mbps) the record names as saturated
# (None when no row has that count), level 95 % of the highest figure.
ScalingLayout = collections.namedtuple("ScalingLayout",
                                       "cores mbps per_core share saturation level")

SATURATION_SHARE = mivo_figures.SATURATION_SHARE


def scaling_layout(m):
    rows = sorted(m["rows"], key=lambda row: row["cores"])
    cores = [row["cores"] for row in rows]
    mbps = [row["mbps"] for row in rows]
    highest = max(mbps, default=0)
    saturation = next(((c, v) for c, v in zip(cores, mbps) if c == m.get("saturation_cores")),
                      None)
    return ScalingLayout(cores, mbps, [v / c for c, v in zip(cores, mbps)],
                         [v / highest if highest else 0.0 for v in mbps], saturation,
                         SATURATION_SHARE * highest)


def cores_text(cores):
    return f"{cores} core" + ("" if cores == 1 else "s")


def median_scaling(series):
    """One scaling record of the medians per core count the document states;
    its saturation point the count the most rounds name (the fewest cores
    where as many name another): the run chose it, the plot does not again."""
    records = [m for _, m in series.rounds]
    stated = MARKS["summaries"].across(series, "mbps", lambda m: (
        (row["cores"], row["mbps"], {"cores": row["cores"]}) for row in m["rows"]))
    cpus = {row["cores"]: row["cpus"] for m in records for row in m["rows"]}
    rows = [{"cores": cores, "cpus": cpus[cores], "mbps": stated[cores].value}
            for cores in sorted(stated)]
    named = collections.Counter(m["saturation_cores"] for m in records
                                if m.get("saturation_cores") is not None)
    saturation = min(named, key=lambda cores: (-named[cores], cores)) if named else None
    return dict(records[0], rows=rows, saturation_cores=saturation, rounds=len(records))


def plot_scaling(number, m, out_dir, series=None):
    rounds = series.rounds if series and repeated(series) else []
    records = [r for _, r in rounds] or [m]
    if rounds:
        m = median_scaling(series)
    layout = scaling_layout(m)
    figure, ax = plt.subplots(figsize=(8, 5))
    for round_, r in rounds:
        faint, = ax.plot([row["cores"] for row in sorted(r["rows"], key=lambda row: row["cores"])],
                         [row["mbps"] for row in sorted(r["rows"], key=lambda row: row["cores"])],
                         color="tab:blue", alpha=0.4, linewidth=0.9, marker=".",
                         label=f"round {round_}" if len(rounds) <= 6 else None)
        faint.set_gid(f"round-{round_}-mbps")
    # Dozens of rows would run full-size markers into one thick line.
    line, = ax.plot(layout.cores, layout.mbps, marker="o", markersize=6 if len(layout.cores) <= 24
                    else 3, color="tab:blue", zorder=3, linewidth=2.2 if rounds else 1.5,
                    label=f"measured, median of {len(rounds)} rounds" if rounds else "measured")
    line.set_gid("series-mbps")
    # Each row is a bandwidth measurement of its own: the disturbed ones, of
    # every round drawn, crossed out where they stand.
    crossed = [(row["cores"], row["mbps"]) for r in records for row in disturbed_rows(r)]
    if crossed:
        ax.plot([c for c, _ in crossed], [v for _, v in crossed], linestyle="", marker="X",
                markersize=10, color="tab:red", markeredgecolor="black", markeredgewidth=0.5,
                zorder=5, gid="disturbed-rows", label="disturbed row")
    highest = max(layout.mbps, default=0)
    right = max(layout.cores, default=1)
    if layout.cores:
        # Drawn to the right edge: above the top it is clipped, and where the
        # measured line leaves it is what the shared memory path costs.
        ideal, = ax.plot([0, right], [0, layout.per_core[0] * right], color="tab:blue",
                         alpha=0.3, label=f"linear from {cores_text(layout.cores[0])}")
        ideal.set_gid("linear")
    if highest:
        level = ax.axhline(layout.level, color="tab:gray", linestyle="--", linewidth=1,
                           label=f"95 % of the highest: {layout.level:.0f} MB/s")
        level.set_gid("level-95")
    if layout.saturation:
        cores, mbps = layout.saturation
        ax.plot([cores], [mbps], linestyle="", marker="*", markersize=16, color="tab:red",
                markeredgecolor="black", markeredgewidth=0.6, zorder=4, gid="saturation",
                label="saturation")
        # Below a saturating curve and above the legend the right half stays empty,
        # wherever along the curve the point lies.
        ax.annotate(f"saturation: {cores_text(cores)}, {mbps:.0f} MB/s", (cores, mbps),
                    xytext=(0.97, 0.58), textcoords="axes fraction", ha="right", va="center",
                    fontsize=9, color="tab:red",
                    arrowprops=dict(arrowstyle="->", color="tab:red", linewidth=0.8,
                                    shrinkB=9))
    ax.set_xlim(0, right + max(0.5, right * 0.03))
    top = max([highest] + [row["mbps"] for _, r in rounds for row in r["rows"]])
    ax.set_ylim(0, top * 1.15 if top else 1)
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    ax.set_xlabel("load cores")
    ax.set_ylabel("bandwidth [MB/s]")
    if highest:
        share = ax.secondary_yaxis("right", functions=(lambda v: v / highest * 100,
                                                       lambda p: p * highest / 100))
        share.set_ylabel("share of the highest [%]")
    ax.grid(True, alpha=0.3)
    # The curve rises from the lower left and flattens; the lower right stays free.
    ax.legend(loc="lower right", fontsize=9)
    lines = "partial lines" if m.get("partial", True) else "full lines"
    ax.set_title(f"Bandwidth over load cores, {target_name(m['target'])}, {mix_name(m['mix'])}\n"
                 f"{m.get('width_bits', 128)}-bit, {lines}, pages {m.get('page_size', 'default')}"
                 f"{round_suffix(m) if not rounds else ', median of ' + rounds_text(series)}",
                 fontsize=11)
    note_disturbed(ax, records)
    return save(figure, out_dir, f"scaling_{number}")


# What an interleave sweep plot shows, rows in order of B's rising share: share_b
# the x positions, ratios the A:B texts, best the (share of B, MB/s, ratio) of
# the row the record names best (None when it names none) and kernel the
# (share of B, "a:b") of the kernel's weights, None unless it publishes both.
InterleaveLayout = collections.namedtuple("InterleaveLayout",
                                          "share_b ratios mbps latency best kernel")


def ratio_text(row):
    return f"{row['percent_a']:g}:{row['percent_b']:g}"


def interleave_layout(m):
    listed = m["rows"]
    best_row = m.get("best_row")
    best = None
    # The index counts rows as the document lists them, before any sorting.
    if best_row is not None and 0 <= best_row < len(listed):
        row = listed[best_row]
        best = (row["percent_b"], row["bandwidth_mbps"], ratio_text(row))
    rows = sorted(listed, key=lambda row: row["percent_b"])
    weights = m["kernel_weights"]
    a, b = weights["a"], weights["b"]
    kernel = (100 * b / (a + b), f"{a}:{b}") if a is not None and b is not None else None
    return InterleaveLayout([row["percent_b"] for row in rows], [ratio_text(row) for row in rows],
                            [row["bandwidth_mbps"] for row in rows],
                            [row["latency_ns"] for row in rows], best, kernel)


# The kernel's weights tend to lie near the best ratio, so its line runs through
# the best label, and its own label can sit on the latency curve.
LABEL_BOX = dict(boxstyle="square,pad=0.15", facecolor="white", edgecolor="none", alpha=0.8)


def median_interleave(series):
    """One interleave-sweep record of the medians per ratio the document
    states, its best row the first of the highest median bandwidth."""
    records = [m for _, m in series.rounds]
    summaries = MARKS["summaries"]

    def points(key):
        return lambda m: ((row["percent_b"], row[key], {}) for row in m["rows"])

    bandwidth = summaries.across(series, "bandwidth_mbps", points("bandwidth_mbps"))
    latency = summaries.across(series, "latency_ns", points("latency_ns"))
    percent_a = {row["percent_b"]: row["percent_a"] for m in records for row in m["rows"]}
    rows = [{"percent_a": percent_a[share], "percent_b": share,
             "bandwidth_mbps": bandwidth[share].value, "latency_ns": latency[share].value}
            for share in sorted(bandwidth.keys() & latency.keys())]
    best = max(range(len(rows)), key=lambda i: (rows[i]["bandwidth_mbps"], -i), default=None)
    return dict(records[0], rows=rows, best_row=best, rounds=len(records))


def plot_interleave_sweep(number, m, out_dir, series=None):
    rounds = series.rounds if series and repeated(series) else []
    if rounds:
        m = median_interleave(series)
    layout = interleave_layout(m)
    node_a, node_b = m["node_a"], m["node_b"]
    figure, ax = plt.subplots(figsize=(9, 5.5))
    median = f", median of {len(rounds)} rounds" if rounds else ""
    line, = ax.plot(layout.share_b, layout.mbps, marker="o", color="tab:blue",
                    label=f"bandwidth, {mix_name(m['mix'])}{median}", zorder=3,
                    linewidth=2.2 if rounds else 1.5)
    line.set_gid("series-bandwidth")
    latency_ax = ax.twinx()
    latency, = latency_ax.plot(layout.share_b, layout.latency, marker="s", markersize=5,
                               color="tab:orange", label=f"burst latency{median}",
                               linewidth=2.2 if rounds else 1.5)
    latency.set_gid("series-latency")
    faint_mbps, faint_ns = [], []
    for round_, r in rounds:
        rows = sorted(r["rows"], key=lambda row: row["percent_b"])
        shares = [row["percent_b"] for row in rows]
        faint_mbps += [row["bandwidth_mbps"] for row in rows]
        faint_ns += [row["latency_ns"] for row in rows]
        faint, = ax.plot(shares, [row["bandwidth_mbps"] for row in rows], color="tab:blue",
                         alpha=0.4, linewidth=0.9, marker=".", gid=f"round-{round_}-bandwidth")
        latency_ax.plot(shares, [row["latency_ns"] for row in rows], color="tab:orange",
                        alpha=0.4, linewidth=0.9, marker=".", gid=f"round-{round_}-latency")
    if rounds:
        faint.set_label(f"each round ({rounds_text(series)}), thin")
    # A twin is drawn over its host; the best mark belongs on top of both curves.
    ax.set_zorder(latency_ax.get_zorder() + 1)
    ax.patch.set_visible(False)
    handles = [line, latency] + ([faint] if rounds else [])
    if layout.best:
        share, mbps, ratio = layout.best
        star, = ax.plot([share], [mbps], linestyle="", marker="*", markersize=16,
                        color="tab:red", markeredgecolor="black", markeredgewidth=0.6, zorder=4,
                        gid="best", label=f"best {ratio}: {mbps:.0f} MB/s")
        handles.append(star)
        # The best row is the highest bandwidth, so the room above it is empty;
        # at either end the text leans inwards to stay inside the axes.
        align = "left" if share <= 10 else "right" if share >= 90 else "center"
        ax.annotate(f"best {ratio}", (share, mbps), xytext=(0, 11), textcoords="offset points",
                    ha=align, va="bottom", fontsize=9, color="tab:red", bbox=LABEL_BOX)
    if layout.kernel:
        share, weights = layout.kernel
        kernel = ax.axvline(share, color="tab:gray", linestyle="--", linewidth=1.2,
                            label=f"kernel weights {weights} ({100 - share:.0f}:{share:.0f})")
        kernel.set_gid("kernel-weights")
        handles.append(kernel)
        ax.annotate(f"kernel weights {weights}", (share, 0), xycoords=("data", "axes fraction"),
                    xytext=(-3, 4), textcoords="offset points", rotation=90, ha="right",
                    va="bottom", fontsize=8, color="tab:gray", bbox=LABEL_BOX)
    # Markers at 0 and 100 % would be cut in half on the frame.
    ax.set_xlim(-4, 104)
    ax.set_xticks(range(0, 101, 10))
    ax.set_ylim(0, padded_top(layout.mbps + faint_mbps, 0.15))
    latency_ax.set_ylim(0, padded_top(layout.latency + faint_ns, 0.15))
    ax.set_xlabel(f"share of node {node_b} [%]")
    ax.set_ylabel("bandwidth [MB/s]", color="tab:blue")
    latency_ax.set_ylabel("burst latency [ns]", color="tab:orange")
    ratio_ax = ax.secondary_xaxis("top")
    ratio_ax.set_xticks(layout.share_b, layout.ratios, fontsize=8)
    ratio_ax.set_xlabel(f"node {node_a} : node {node_b}", fontsize=9)
    ax.grid(True, alpha=0.3)
    # Bandwidth peaks somewhere in the middle and latency climbs towards the
    # slower node: no corner of the axes is reliably free, below them is.
    ax.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, -0.12), ncol=2,
              fontsize=9)
    lines = "partial lines" if m.get("partial", True) else "full lines"
    ax.set_title(f"Buffers interleaved over nodes {node_a} and {node_b}, {mix_name(m['mix'])}\n"
                 f"{m.get('width_bits', 128)}-bit, {lines}, pages {m.get('page_size', 'default')}"
                 f"{round_suffix(m) if not rounds else ', median of ' + rounds_text(series)}",
                 fontsize=11)
    note_disturbed(ax, [r for _, r in rounds] or [m])
    return save(figure, out_dir, f"interleave_sweep_{number}")


def plot_bandwidth(measurements, out_dir, command_line=()):
    """The samples of every bandwidth record over time; a --repeat series as its
    rounds, thin, and the median of the rounds' averages the document states."""
    figure, ax = plt.subplots(figsize=(9, 5))
    series = series_of(measurements, mivo_figures.bandwidth_label)
    everything, names = [], collections.Counter()
    for s in series:
        rows = [m["samples_mbps"] for _, m in s.rounds]
        everything += [v for row in rows for v in row]
        first = s.rounds[0][1]
        name = f"{mix_name(first['mix']).replace(' ', '-')}-memory-{first['target']['index']}"
        names[name] += 1
        # Series that differ in width or pages only still get ids of their own.
        name += f"-{names[name]}" if names[name] > 1 else ""
        if not repeated(s):
            line, = ax.plot(range(1, len(rows[0]) + 1), rows[0], marker="o",
                            label=s.label + disturbed_suffix(first),
                            linestyle="--" if mivo_figures.disturbed(first) else "-")
            line.set_gid(f"series-{name}")
            continue
        stated = MARKS["summaries"].across(s, "average_mbps", lambda m: [
            (None, m.get("average_mbps"), {})])
        colour = ax._get_lines.get_next_color()
        if None in stated:
            average = stated[None].value
            everything.append(average)
            line, = ax.plot([1, max(len(row) for row in rows)], [average] * 2, linewidth=2.2,
                            color=colour, zorder=3,
                            label=f"{s.label}: median of {len(rows)} rounds' averages, "
                                  f"{average:.0f} MB/s")
            line.set_gid(f"median-{name}")
        for number, m in s.rounds:
            row = m["samples_mbps"]
            faint, = ax.plot(range(1, len(row) + 1), row, linewidth=0.9, alpha=0.45,
                             color=colour, marker=".", markersize=4,
                             linestyle="--" if mivo_figures.disturbed(m) else "-",
                             label=f"round {number}{disturbed_suffix(m)}" if len(s.rounds) <= 6
                             else None)
            faint.set_gid(f"round-{number}-{name}")
        if len(s.rounds) > 6:
            faint.set_label(f"{rounds_text(s)}, thin")
    longest = max((len(m["samples_mbps"]) for m in measurements), default=1)
    # Half a second beyond the first and last sample and a share above the
    # highest: no marker lies on the frame.
    ax.set_xlim(0.5, longest + 0.5)
    ax.set_ylim(0, padded_top(everything))
    ax.set_xlabel("time [s] (one sample per second after the warm-up)")
    ax.set_ylabel("bandwidth [MB/s]")
    ax.set_title(f"Bandwidth, one sample per second\n{command_text({'command_line': command_line})}",
                 fontsize=11)
    note_disturbed(ax, measurements)
    ax.xaxis.get_major_locator().set_params(integer=True)
    ax.grid(True, alpha=0.3)
    # Labels carry every setting and grow long; below the axes they hide no sample.
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.12), fontsize=8)
    return save(figure, out_dir, "bandwidth")


def draw_loaded_latency(records, out_dir, document):
    written = plot_loaded_latency(records, out_dir)
    for target, curves in mix_curves(merged_rounds(records)):
        written += plot_mix_curves(target, curves, out_dir)
    return written


def draw_bandwidth(records, out_dir, document):
    return plot_bandwidth(records, out_dir, document.get("command_line") or ())


# How each record kind is drawn, in the order of the files written: "all" its
# records on one plot (draw(records, out_dir, document)), "series" a plot per
# series of --repeat rounds of the kind's label (draw(number, first record,
# out_dir, series)), "record" a plot per record (draw(number, record, out_dir)).
# A kind with no row here is not drawn; the report still lists its figures.
PLOTS = (
    ("loaded_latency", "all", draw_loaded_latency),
    ("latency", "series", plot_latency),
    ("sweep", "series", plot_sweep),
    ("bandwidth_sweep", "all", plot_bandwidth_sweeps),
    ("c2c", "record", plot_c2c),
    ("bandwidth", "all", draw_bandwidth),
    ("scaling", "series", plot_scaling),
    ("interleave_sweep", "series", plot_interleave_sweep),
)


def plot_all(document, out_dir):
    """Draws every figure of the document into out_dir; the paths written."""
    MARKS["incomplete"] = incomplete_text(document)
    MARKS["summaries"] = mivo_figures.Summaries(document)
    measurements = document["measurements"]
    written = []
    for kind, way, draw in PLOTS:
        records = [m for m in measurements if m["kind"] == kind]
        if not records:
            continue
        if way == "all":
            written += draw(records, out_dir, document)
        elif way == "series":
            label = mivo_figures.kind_of(kind).label
            for number, s in enumerate(series_of(records, label)):
                written += draw(number, s.rounds[0][1], out_dir, s)
        else:
            for number, m in enumerate(records):
                written += draw(number, m, out_dir)
    for number, matrix in enumerate(document.get("matrices") or []):
        written += plot_matrix(number, matrix, out_dir)
    return written


def main(argv=None):
    parser = argparse.ArgumentParser(prog="mivo-plot",
                                     description="Draws the figures of a mivo result document.")
    parser.add_argument("result", help="the document mivo --json wrote")
    parser.add_argument("-o", dest="out_dir", default=".", help="directory for the plots")
    args = parser.parse_args(argv)
    try:
        with open(args.result) as f:
            document = json.load(f)
    except (OSError, ValueError) as error:
        sys.exit(f"mivo-plot: cannot read {args.result}: {error}")
    if not isinstance(document, dict) or document.get("schema") != mivo_figures.SCHEMA:
        sys.exit(f"mivo-plot: {args.result} is not a mivo result document")
    os.makedirs(args.out_dir, exist_ok=True)
    written = plot_all(document, args.out_dir)
    for path in written:
        print(path)
    if not written:
        print("mivo-plot: the document holds no measurement", file=sys.stderr)
