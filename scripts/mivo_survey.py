"""The parts of mivo-report that read a survey document (mivo --survey): the
headline figures at the top, the survey's plan and how far it got, and the
notes a reader acts on, each with the figure that triggered it.

Every headline row carries the figure it shows as it stands in the document
(data-value), so that a reader, or a test, can check the page against it.
"""
import html
import statistics

import mivo_figures

e = html.escape

# A firmware figure further than this from the measured one is worth a note.
FIRMWARE_BOUND_PCT = 25.0
# A buffer with less than this share of its pages on the intended node.
PLACED_PCT = 99.0
# Buffers larger than this on 4 KiB pages walk the page tables inside the figure.
PAGE_WALK_BYTES = 64 << 20
# A loaded-latency knee below this share of the peak bandwidth.
KNEE_SHARE = 0.5
# The latency at which a loaded-latency curve has its knee: twice the idle.
KNEE_FACTOR = 2.0
# Bandwidth samples whose spread exceeds this share of their average.
UNSTABLE_SHARE = 0.10
# Relations from the closest to the farthest, as --c2c names them.
RELATIONS = ("sibling", "llc", "package", "remote")


def is_survey(document):
    return isinstance(document.get("survey"), dict)


def fmt(value):
    return f"{value:.2f}"


def node_of(target):
    return target.get("node") if isinstance(target, dict) else None


def mix_text(mix):
    text = f"{mix.get('read', 0)}:{mix.get('write', 0)}"
    return text + (" non-temporal" if mix.get("non_temporal") else "")


def of_kind(document, kind):
    return [m for m in document.get("measurements") or [] if m.get("kind") == kind]


def loaded_curve(record):
    """The points of a loaded-latency record from the lightest load up."""
    points = [p for p in record.get("curve") or record.get("points") or []
              if p.get("bandwidth_mbps") is not None and p.get("latency_ns") is not None]
    return sorted(points, key=lambda p: p["bandwidth_mbps"])


def knee(record):
    """(point, idle ns): the first point from the lightest load up whose
    latency is at least twice the lightest load's; point None without one."""
    curve = loaded_curve(record)
    if not curve:
        return None, None
    idle = curve[0]["latency_ns"]
    for point in curve:
        if point["latency_ns"] >= KNEE_FACTOR * idle:
            return point, idle
    return None, idle


def level_latency(sweep):
    """{level: median of the points' average_ns} in the sweep's level order."""
    found = {}
    for point in sweep.get("points") or []:
        if point.get("average_ns") is not None:
            found.setdefault(point.get("level") or "?", []).append(point["average_ns"])
    order = [level["name"] for level in sweep.get("levels") or []]
    return {name: statistics.median(found[name]) for name in order if name in found}


def level_bandwidth(sweep):
    found = {}
    for point in sweep.get("points") or []:
        if point.get("mbps") is not None:
            found.setdefault(point.get("level") or "?", []).append(point["mbps"])
    order = [level["name"] for level in sweep.get("levels") or []]
    return {name: statistics.median(found[name]) for name in order if name in found}


def cpu_ranges(cpus):
    """0,2-4: processor numbers as --c2c prints them."""
    out, cpus = [], sorted(cpus)
    i = 0
    while i < len(cpus):
        j = i
        while j + 1 < len(cpus) and cpus[j + 1] == cpus[j] + 1:
            j += 1
        out.append(str(cpus[i]) if j == i else f"{cpus[i]}-{cpus[j]}")
        i = j + 1
    return ",".join(out)


def measured_groups(record):
    """The record's measured cache groups where a gap told them apart, else None."""
    groups = record.get("measured_groups") or {}
    return groups if groups.get("found") else None


def headlines(document):
    """The summary's rows: (group, what, value, unit, source). `source` says
    which record field the value is (a median where it says so)."""
    return [row[:5] for row in headline_rows(document)]


def headline_rows(document):
    """headlines' rows, each with a sixth field: whether the record it comes
    from was disturbed."""
    rows = []

    def add(record, *row):
        rows.append(row + (mivo_figures.disturbed(record),))

    matrices = [m for m in document.get("matrices") or [] if m.get("kind") == "latency"]
    if matrices:
        for matrix in matrices:
            for i, cpu in enumerate(matrix["cpu_nodes"]):
                for j, mem in enumerate(matrix["mem_nodes"]):
                    value = matrix["cells"][i][j]
                    if value is not None:
                        add(matrix, "idle latency", f"node {cpu} -> memory {mem}", value, "ns",
                            f"matrices: {matrix.get('figure', '')}")
    for record in of_kind(document, "latency"):
        add(record, "idle latency",
            f"node {record.get('cpu_node')} -> memory {node_of(record.get('target'))}, "
            f"{record.get('mode')} {record.get('pattern')}",
            record["average_ns"], "ns", "latency: average_ns")
    for sweep in of_kind(document, "sweep"):
        for level, value in level_latency(sweep).items():
            add(sweep, "cache and memory latency", f"{level} ({sweep.get('mode')})", value, "ns",
                "sweep: median of the level's average_ns")
    for sweep in of_kind(document, "bandwidth_sweep"):
        cores = sweep.get("cores")
        for level, value in level_bandwidth(sweep).items():
            add(sweep, "cache and memory bandwidth",
                f"{level} ({cores} load core{'' if cores == 1 else 's'})",
                value, "MB/s", "bandwidth_sweep: median of the level's mbps")
    for record in of_kind(document, "bandwidth"):
        add(record, "peak bandwidth",
            f"memory {node_of(record.get('target'))}, mix {mix_text(record['mix'])}",
            record["average_mbps"], "MB/s", "bandwidth: average_mbps")
    for record in of_kind(document, "loaded_latency"):
        point, idle = knee(record)
        where = f"memory {node_of(record.get('target'))}, mix {mix_text(record.get('mix') or {})}"
        if point is not None:
            add(record, "loaded-latency knee", where + ": bandwidth", point["bandwidth_mbps"],
                "MB/s", f"loaded_latency: the first point at {KNEE_FACTOR:g}x idle")
            add(record, "loaded-latency knee", where + ": latency", point["latency_ns"], "ns",
                f"loaded_latency: the first point at {KNEE_FACTOR:g}x idle")
        elif record.get("max_bandwidth_mbps") is not None:
            add(record, "loaded-latency knee", where + ": no knee up to",
                record["max_bandwidth_mbps"], "MB/s", "loaded_latency: max_bandwidth_mbps")
    for record in of_kind(document, "c2c"):
        by_relation = {}
        for pair in record.get("pairs") or []:
            by_relation.setdefault(pair.get("relation"), []).append(pair["median_ns"])
        for relation in RELATIONS:
            if relation in by_relation:
                times = by_relation[relation]
                add(record, "handoff", f"{relation}: fastest of {len(times)}", min(times), "ns",
                    "c2c: pairs' median_ns")
                add(record, "handoff", f"{relation}: slowest of {len(times)}", max(times), "ns",
                    "c2c: pairs' median_ns")
        # The groups the handoffs measured, which a virtual machine's sysfs
        # may not describe: pairs within one group and pairs across groups.
        if measured_groups(record):
            for near, what in ((True, "within a measured group"),
                               (False, "across measured groups")):
                times = [p["median_ns"] for p in record.get("pairs") or []
                         if p.get("near") is near and p.get("relation") != "sibling"]
                if times:
                    add(record, "handoff", f"{what}: fastest of {len(times)}", min(times),
                        "ns", "c2c: pairs' median_ns by near")
                    add(record, "handoff", f"{what}: slowest of {len(times)}", max(times),
                        "ns", "c2c: pairs' median_ns by near")
    for record in of_kind(document, "latency") + of_kind(document, "bandwidth"):
        firmware = record.get("firmware")
        if not firmware:
            continue
        stated = firmware.get("read_latency_ns" if record["kind"] == "latency"
                              else "read_bandwidth_mbps")
        if stated is None:
            continue
        unit = "ns" if record["kind"] == "latency" else "MB/s"
        add(record, "firmware against measured",
            f"{record['kind']} of memory {node_of(record.get('target'))}: stated",
            stated, unit, "firmware: the stated read figure")
        if firmware.get("deviation_percent") is not None:
            add(record, "firmware against measured",
                f"{record['kind']} of memory {node_of(record.get('target'))}: measured off by",
                firmware["deviation_percent"], "%", "firmware: deviation_percent")
    return rows


def fleet_headlines(hosts, documents):
    """The headline figures over the surveys of many hosts, in the order the
    hosts first name them: (group, what, unit, count, {host: value} of the
    disturbed, median, MAD, outliers). As for every figure of mivo-fleet, a
    host whose figure comes from a disturbed record is left out of the median
    and never an outlier; count is how many hosts are judged."""
    values = {}
    for host, document in zip(hosts, documents):
        if not is_survey(document):
            continue
        for group, what, value, unit, _, disturbed in headline_rows(document):
            entry = values.setdefault((group, what), (unit, {}, {}))
            # A figure a survey names twice (two matrices) counts once, the first.
            entry[2 if disturbed else 1].setdefault(host, value)
    rows = []
    for (group, what), (unit, judged, disturbed) in values.items():
        median, mad, found = mivo_figures.outliers(judged) if judged else (None, None, [])
        rows.append((group, what, unit, len(judged), disturbed, median, mad, found))
    return rows


def record_title(record):
    target = node_of(record.get("target"))
    text = record.get("kind", "").replace("_", " ")
    if target is not None:
        text += f" of memory {target}"
    if record.get("mix"):
        text += f", mix {mix_text(record['mix'])}"
    elif record.get("mode"):
        text += f" ({record['mode']})"
    return text


def notes(document):
    """(note, triggering figure) pairs, in the order a reader would act on them."""
    found = []
    measurements = document.get("measurements") or []
    for record in measurements:
        firmware = record.get("firmware") or {}
        off = firmware.get("deviation_percent")
        if off is not None and abs(off) > FIRMWARE_BOUND_PCT:
            found.append((f"{record_title(record)} is {abs(off):.0f} % "
                          f"{'above' if off > 0 else 'below'} the firmware's figure: check the "
                          "memory population, the firmware settings or the firmware's table.",
                          f"deviation_percent {fmt(off)} (bound {FIRMWARE_BOUND_PCT:g} %)"))
    for record in measurements:
        disturbance = record.get("disturbance") or {}
        lost, bound = disturbance.get("lost_pct"), disturbance.get("bound_pct")
        if lost is not None and bound is not None and lost > bound:
            found.append((f"{record_title(record)} was disturbed: other work took "
                          f"{lost:.1f} % of its time; measure again on a quiet machine.",
                          f"lost_pct {fmt(lost)} (bound {fmt(bound)})"))
    for record in measurements:
        placement = record.get("placement") or {}
        share = placement.get("on_intended_node_percent")
        if share is not None and share < PLACED_PCT:
            found.append((f"The buffer of {record_title(record)} lies partly on another node: "
                          "free memory on the intended node, or check the memory policy.",
                          f"on_intended_node_percent {fmt(share)}"))
    for record in measurements:
        placement = record.get("placement") or {}
        chases = record.get("kind") in ("latency", "sweep", "loaded_latency")
        if (chases and placement.get("page_size") in ("default", "4k") and
                (placement.get("huge_page_percent") or 0) < 50 and
                (placement.get("buffer_bytes") or 0) >= PAGE_WALK_BYTES):
            found.append((f"{record_title(record)} includes page walks: its buffer is on 4 KiB "
                          "pages; reserve a huge-page pool and use --page-size=2m for the "
                          "memory's own figure.",
                          f"huge_page_percent {fmt(placement.get('huge_page_percent') or 0)} of "
                          f"{placement['buffer_bytes'] >> 20} MiB"))
    peaks = [r["average_mbps"] for r in of_kind(document, "bandwidth")
             if r.get("average_mbps") is not None]
    for record in of_kind(document, "loaded_latency"):
        point, idle = knee(record)
        peak = max(peaks + [record.get("max_bandwidth_mbps") or 0])
        if point is not None and peak > 0 and point["bandwidth_mbps"] < KNEE_SHARE * peak:
            found.append((f"The loaded latency of {record_title(record)} doubles at "
                          f"{point['bandwidth_mbps'] / peak * 100:.0f} % of the peak bandwidth: "
                          "the memory queues fill early; check the channel population.",
                          f"knee {fmt(point['bandwidth_mbps'])} MB/s, latency "
                          f"{fmt(point['latency_ns'])} ns against idle {fmt(idle)} ns; peak "
                          f"{fmt(peak)} MB/s"))
    for record in of_kind(document, "c2c"):
        pairs = record.get("pairs") or []
        for near_i, near in enumerate(RELATIONS[:-1]):
            close = [p for p in pairs if p.get("relation") == near]
            far = [p for p in pairs if p.get("relation") in RELATIONS[near_i + 1:]]
            if not close or not far:
                continue
            fastest_far = min(p["median_ns"] for p in far)
            for pair in close:
                if pair["median_ns"] > fastest_far:
                    cpus = ",".join(str(c) for c in pair.get("cpus") or [])
                    found.append((f"Processors {cpus} share a {near} cache by sysfs, but hand a "
                                  "line over slower than processors that do not: the topology "
                                  "sysfs describes may not be the machine's.",
                                  f"median_ns {fmt(pair['median_ns'])} against "
                                  f"{fmt(fastest_far)} further apart"))
    for record in of_kind(document, "c2c"):
        groups = measured_groups(record)
        if not groups or not groups.get("differs_from_sysfs"):
            continue
        sysfs = {}
        for place in record.get("processors") or []:
            sysfs.setdefault(place.get("llc"), []).append(place["cpu"])
        caches = len(groups.get("groups") or []) + len(groups.get("alone") or [])
        described = (f"one last-level cache for processors {cpu_ranges(next(iter(sysfs.values())))}"
                     if len(sysfs) == 1 else f"{len(sysfs)} last-level caches")
        low, high = groups.get("gap_ns") or [0, 0]
        found.append((f"The handoffs measured {caches} caches ({len(groups.get('groups') or [])} "
                      f"groups and {len(groups.get('alone') or [])} processors alone) where "
                      f"sysfs describes {described}: the processors sit on more caches than "
                      "the kernel says, as a virtual machine's may on the host's, and sizes "
                      "from the last-level cache may not fit; --cache-groups with this "
                      "document sizes by the caches they reach.",
                      "groups " + " | ".join(cpu_ranges(g) for g in groups.get("groups") or [])
                      + f"; near pairs up to {fmt(low)} ns, far ones from {fmt(high)} ns"))
    for record in of_kind(document, "bandwidth"):
        low, high, avg = record.get("min_mbps"), record.get("max_mbps"), record.get("average_mbps")
        if None not in (low, high, avg) and avg > 0 and (high - low) / avg > UNSTABLE_SHARE:
            found.append((f"The bandwidth of {record_title(record)}, mix "
                          f"{mix_text(record['mix'])}, is unstable across its samples: a "
                          "longer survey or a quieter machine gives a firmer figure.",
                          f"samples {fmt(low)} to {fmt(high)} MB/s around {fmt(avg)}"))
    return found


def incomplete_html(document):
    survey = document.get("survey") or {}
    items = survey.get("items") or []
    done = sum(1 for item in items if item.get("status") == "done")
    if document.get("complete") and survey.get("complete", True):
        return ""
    return (f'<p class="incomplete" id="survey-incomplete"><strong>Incomplete survey:</strong> '
            f"{done} of {len(items)} measurements finished; the figures below are theirs.</p>")


def summary_html(document, table):
    rows = []
    for group, what, value, unit, source in headlines(document):
        rows.append(([group, what, (f"{fmt(value)} {unit}", {"class": "num",
                                                             "data-value": repr(value)}),
                      (source, {"class": "source"})], ""))
    if not rows:
        return '<h2 id="summary">Summary</h2><p>No measurement finished.</p>'
    return ('<h2 id="summary">Summary</h2>' +
            table(("group", "figure", "value", "from"), rows, "survey-summary"))


def plan_html(document, table):
    survey = document["survey"]
    rows = []
    for item in survey.get("items") or []:
        elapsed = item.get("elapsed_s")
        rows.append(([item.get("kind", ""), item.get("what", ""),
                      "mivo " + " ".join(item.get("command_line") or []),
                      (f"{item.get('planned_s', 0):.0f} s", {"class": "num"}),
                      (f"{elapsed:.0f} s" if elapsed is not None else "", {"class": "num"}),
                      item.get("status", "")], ""))
    cuts = survey.get("cuts") or []
    cut_text = ("<p>Cut to fit the budget: " + "; ".join(e(c) for c in cuts) + ".</p>"
                if cuts else "<p>Nothing was cut to fit the budget.</p>")
    elapsed = survey.get("elapsed_s")
    took = f", took {elapsed / 60:.1f} min" if elapsed is not None else ""
    return ('<h2 id="survey-plan">Survey plan</h2>'
            f"<p>Budget {survey['budget_s'] / 60:.1f} min, planned {survey['total_s'] / 60:.1f} "
            f"min{took}.</p>" + cut_text +
            table(("kind", "what", "command line", "planned", "took", "state"), rows,
                  "survey-items"))


def notes_html(document):
    found = notes(document)
    if not found:
        return '<h2 id="notes">Notes</h2><p>Nothing to act on.</p>'
    items = "".join(f'<li><span class="note-text">{e(text)}</span> '
                    f'<span class="note-figure">({e(figure)})</span></li>'
                    for text, figure in found)
    return f'<h2 id="notes">Notes</h2><ul class="survey-notes">{items}</ul>'
