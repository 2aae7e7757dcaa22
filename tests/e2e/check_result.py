#!/usr/bin/python3
"""Checks a mivo result document: it validates against the schema and, given
the run's console output, holds the same figures the console printed."""
import argparse
import json
import re
import sys

import jsonschema


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def expect(what, document_text, console_text):
    if document_text != console_text:
        fail(f"{what}: document {document_text}, console {console_text}")


def blocks(console, start, end_pattern):
    """Console lines from each line equal to `start` up to the first matching `end_pattern`."""
    found, current = [], None
    for line in console.splitlines():
        if current is None and line == start:
            current = []
        elif current is not None:
            current.append(line)
            if re.match(end_pattern, line):
                found.append(current)
                current = None
    return found


def check_bandwidth(measurement, console):
    """The console of a run with one bandwidth measurement."""
    samples = re.findall(r"^#\d+: (\S+) MB/s$", console, re.M)
    expect("bandwidth samples", [f"{s:.2f}" for s in measurement["samples_mbps"]], samples)
    for key, label in (("average_mbps", "Avg."), ("max_mbps", "Max."), ("min_mbps", "Min.")):
        printed = re.search(rf"^{re.escape(label)} BW: (\S+) MB/s$", console, re.M).group(1)
        expect(f"bandwidth {key}", f"{measurement[key]:.2f}", printed)


def check_protocol_analyzer(measurement, console):
    """The console of a -z run: one line per worker, then their sum."""
    printed = re.findall(r"^Thread +(\d+) BW: (\S+) MB/s$", console, re.M)
    expect("-z workers", [(str(c), f"{m:.2f}") for c, m in
                          zip(measurement["worker_cpus"], measurement["worker_mbps"])], printed)
    total = re.search(r"^Sum of BW: (\S+) MB/s$", console, re.M).group(1)
    expect("-z sum", f"{measurement['sum_mbps']:.2f}", total)


LATENCY_BLOCK = re.compile(
    r"^Sample: (\d+)\nAvg\.  : (\S+) ns\nMedian: (\d+) ns\n99th  : (\d+) ns\n99\.9th: (\d+) ns$", re.M)


def check_latency(measurement, printed):
    expect("latency figures", (str(measurement["samples"]), f"{measurement['average_ns']:.2f}",
                               str(measurement["median_ns"]), str(measurement["p99_ns"]),
                               str(measurement["p999_ns"])), printed)
    rows = measurement["histogram_ns"]
    expect("histogram total", sum(count for _, count in rows), measurement["samples"])
    expect("histogram ascending", [ns for ns, _ in rows], sorted({ns for ns, _ in rows}))


def check_loaded(measurement, lines):
    text = "\n".join(lines)
    delays = re.findall(r"^Delay: (\d+)$", text, re.M)
    curve = measurement["curve"]
    expect("loaded delays", [f"{p['delay']:.0f}" for p in curve], delays)
    bandwidths = re.findall(r"^Bandwidth: (\S+) MB/s", text, re.M)
    expect("loaded bandwidths", [f"{p['bandwidth_mbps']:.2f}" for p in curve], bandwidths)
    averages = re.findall(r"^    Avg\.  : (\S+) ns$", text, re.M)
    expect("loaded latencies", [f"{p['latency_ns']:.0f}" for p in curve], averages)
    medians = re.findall(r"^    Median: (\S+) ns$", text, re.M)
    expect("loaded medians", [str(p["median_ns"]) for p in curve], medians)
    expect("points and curve", sorted(measurement["points"], key=lambda p: p["delay"]), curve)


def check_placement(measurements, console):
    """Each printed placement line holds the share and huge-page share of a measurement."""
    lines = re.findall(r"^Placement  : (.*)$", console, re.M)
    if not lines:
        return
    for m in measurements:
        p = m.get("placement")
        if p is None:
            continue
        if "path" in p:
            expected = f"mapped from {p['path']}"
        elif p["sampled_pages"] == 0:
            expected = "unknown"
        elif p["on_intended_node_percent"] is not None:
            expected = (f"{p['on_intended_node_percent']:.2f} % of {p['sampled_pages']} sampled pages"
                        f" on node {p['intended_node']}")
        else:
            expected = f"{p['sampled_pages']} sampled pages, no node bound"
        if "path" not in p:
            expected_huge = f"huge pages back {p['huge_page_percent']:.2f} %"
            if not any(line.startswith(expected) and expected_huge in line for line in lines):
                fail(f"placement: no console line with '{expected}' and '{expected_huge}': {lines}")
        elif expected not in lines:
            fail(f"placement: no console line '{expected}': {lines}")


def size_text(size):
    """A size the way the sweep table prints it."""
    if size < 1024:
        return f"{size} Byte"
    value, units = size / 1024, ["KiB", "MiB", "GiB", "TiB"]
    while value >= 1024 and len(units) > 1:
        value, units = value / 1024, units[1:]
    return f"{value:.2f} {units[0]}"


def check_sweeps(sweeps, console):
    """Every point of every sweep is a row of the console's tables, in order."""
    rows = re.findall(r"^ +(\d+\.\d\d [KMGT]iB|\d+ Byte) +(\d+) +(\S+) +(<?\d+) +(<?\d+)  (.+)$",
                      console, re.M)

    def percentile(ns, sweep):
        # Below a counter step past a nanosecond the console prints "<step".
        step = sweep.get("counter_step_ns", 0)
        step = int(step + 0.5) if step > 1 else 0
        return f"<{step}" if ns < step else str(ns)

    expect("sweep rows", [(size_text(p["bytes"]), str(p["samples"]), f"{p['average_ns']:.2f}",
                           percentile(p["median_ns"], s), percentile(p["p99_ns"], s), p["level"])
                          for s in sweeps for p in s["points"]], rows)


def check_topology(topology, info):
    """The document's topology against what `mivo -I` printed on the same machine."""
    srat = re.findall(r"^Proximity Domain: (\d+)\nLogical Node    : (-?\d+)\n"
                      r"Base Address    : ([0-9a-f]+)\nAddress Length  : ([0-9a-f]+)$", info, re.M)
    expect("SRAT ranges", [(str(r["proximity_domain"]), str(r["node"]), f"{r['base_addr']:x}",
                            f"{r['length']:x}") for r in topology["srat_ranges"]], srat)
    nodes = re.findall(r"^numa_id  : (\d+)\nis_online: (\d)\nlocal_id : (-?\d+)\n"
                       r"has_cpu  : (\d)\ncpu list : (.*)$", info, re.M)
    def cpu_list(cpus):
        """Runs of consecutive ids as "a-b", the way the console prints them."""
        text, i = "", 0
        while i < len(cpus):
            j = i
            while j + 1 < len(cpus) and cpus[j + 1] == cpus[j] + 1:
                j += 1
            text += ("," if text else "") + str(cpus[i]) + (f"-{cpus[j]}" if j > i else "")
            i = j + 1
        return text
    expect("NUMA nodes", [(str(n["id"]), str(int(n["online"])), str(n["nearest_cpu_node"]),
                           str(int(bool(n["cpus"]))), cpu_list(n["cpus"]))
                          for n in topology["nodes"]],
           [(i, o, l, h, c.strip()) for i, o, l, h, c in nodes])
    for n in topology["nodes"]:
        expect(f"node {n['id']} memory-only", n["memory_only"], n["online"] and not n["cpus"])


def check_c2c(records, console):
    """Every unordered pair once, and the console's median matrix shows each
    pair's median (rounded, * for siblings) on both sides of the diagonal."""
    tables = re.findall(r"^Core-to-core (?:handoff|message) latency .*?^99th percentile", console, re.M | re.S)
    expect("core-to-core tables", len(tables), len(records))
    for record, table in zip(records, tables):
        cpus = [p["cpu"] for p in record["processors"]]
        pairs = {tuple(sorted(p["cpus"])): p for p in record["pairs"]}
        expect("core-to-core pairs", len(record["pairs"]), len(cpus) * (len(cpus) - 1) // 2)
        expect("distinct pairs", len(pairs), len(record["pairs"]))
        rows = [line.split() for line in table.splitlines() if re.match(r"^ +-?[0-9]+ +[0-9]+ ", line)]
        expect("matrix rows", [int(r[1]) for r in rows], cpus)
        for i, row in enumerate(rows):
            for j, cell in enumerate(row[2:]):
                if i == j:
                    expect(f"diagonal cell of {cpus[i]}", cell, "-")
                    continue
                pair = pairs[tuple(sorted((cpus[i], cpus[j])))]
                want = f"{pair['median_ns']:.0f}" + ("*" if pair["relation"] == "sibling" else "")
                expect(f"cell {cpus[i]},{cpus[j]}", cell, want)


def check_scaling(measurements, console):
    """Each scaling record follows the bandwidth records of its counts, one
    per count with that many workers, and its console table shows their
    averages and the saturation point."""
    tables = re.findall(r"^ Cores .*?^Saturation : .*?$", console, re.M | re.S)
    records = [m for m in measurements if m["kind"] == "scaling"]
    expect("scaling tables", len(tables), len(records))
    bandwidth = [m for m in measurements if m["kind"] == "bandwidth"]
    for record, table in zip(records, tables):
        rows = [line.split() for line in table.splitlines()[1:-1]]
        expect("scaling rows", [int(r[0]) for r in rows], [r["cores"] for r in record["rows"]])
        for row, want in zip(rows, record["rows"]):
            expect(f"MB/s of {want['cores']} cores", row[1], f"{want['mbps']:.2f}")
            counted = [b for b in bandwidth if b["worker_cpus"] == want["cpus"]]
            if not counted:
                fail(f"no bandwidth record with workers {want['cpus']}")
            expect(f"average of {want['cores']} cores", round(counted[0]["average_mbps"], 6),
                   round(want["mbps"], 6))
        expect("saturation line", table.splitlines()[-1].split()[2], str(record["saturation_cores"]))


# The record fields each kind's figure list carries under the same name.
HEADLINE_FIELDS = {"latency": ("average_ns", "median_ns", "p99_ns", "p999_ns"),
                   "bandwidth": ("average_mbps",), "protocol_analyzer": ("sum_mbps",),
                   "loaded_latency": ("max_bandwidth_mbps",)}


def check_figures(document):
    """The figure list names every figure once and holds each record's own figures."""
    figures = document["figures"]
    keys = [tuple(sorted(f["key"].items())) + (f["figure"],) for f in figures]
    expect("figures with a key of their own", len(set(keys)), len(keys))
    listed = {(f["figure"], f["value"], f["key"]["round"]) for f in figures}
    for m in document["measurements"]:
        for field in HEADLINE_FIELDS.get(m["kind"], ()):
            round_ = str(m.get("round", ""))
            expect(f"{m['kind']} {field} in the figure list",
                   (field, m[field], round_) in listed, True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--stdout", help="the run's standard output")
    parser.add_argument("--stderr", help="the run's standard error")
    parser.add_argument("--info", help="what `mivo -I` printed on the same machine")
    parser.add_argument("document")
    args = parser.parse_args()
    with open(args.schema) as f:
        schema = json.load(f)
    with open(args.document) as f:
        document = json.load(f)
    try:
        jsonschema.Draft202012Validator(schema).validate(document)
    except jsonschema.ValidationError as error:
        fail(f"{args.document} does not validate: {error.message} at {list(error.absolute_path)}")
    check_figures(document)
    if args.info:
        check_topology(document["topology"], open(args.info).read())
    if not args.stdout:
        return
    console = open(args.stdout).read()
    errors = open(args.stderr).read() if args.stderr else ""
    latency_blocks = LATENCY_BLOCK.findall(console)
    loaded_blocks = blocks(console + "\n\n", "Final Results", r"^$")
    measurements = document["measurements"]
    for kind, count in (("latency", len(latency_blocks)), ("loaded_latency", len(loaded_blocks))):
        expect(f"{kind} measurements", sum(m["kind"] == kind for m in measurements), count)
    for m in measurements:
        if m["kind"] == "bandwidth":
            check_bandwidth(m, console)
        elif m["kind"] == "protocol_analyzer":
            check_protocol_analyzer(m, console)
        elif m["kind"] == "latency":
            check_latency(m, latency_blocks.pop(0))
        elif m["kind"] in ("sweep", "c2c", "scaling"):
            continue
        else:
            check_loaded(m, loaded_blocks.pop(0))
    check_sweeps([m for m in measurements if m["kind"] == "sweep"], console)
    check_c2c([m for m in measurements if m["kind"] == "c2c"], console)
    check_scaling(measurements, console)
    check_placement(measurements, console)
    # The raised stride is the one warning printed without the prefix.
    printed = (console + errors).count("[MIVO Warning] ") + errors.count(
        " Byte stride is not enough to measure latency so increase to ")
    expect("warnings", len(document["warnings"]), printed)
    for text in document["warnings"]:
        if text.splitlines()[0] not in console + errors:
            fail(f"warning not printed: {text}")


if __name__ == "__main__":
    main()
