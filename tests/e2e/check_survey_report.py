#!/usr/bin/python3
"""Checks a survey's report as a browser shows it against the survey's document.

  check_survey_report.py SURVEY.json DOM.html

DOM.html is the page after its scripts ran (chromium --dump-dom). Every
headline figure worked out here from the records (idle latency, the median
per level of each sweep, peak bandwidth, the loaded-latency knee, the fastest
and slowest handoff per relation) must stand in the summary with the
record's own value; every kind of record has its section, with a plot; the
summary and the plan come before the sections, the notes after them; and a
complete survey carries no incomplete banner. Exits 1 naming the first
difference.
"""
import html.parser
import json
import statistics
import sys


class Cells(html.parser.HTMLParser):
    """The summary's rows (figure, data-value), the section ids and which have an svg."""

    def __init__(self):
        super().__init__()
        self.rows, self.sections, self.svg_in, self.ids = [], [], set(), set()
        self.table = self.row = None
        self.cell = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.ids.add(a.get("id"))
        if tag == "table" and "survey-summary" in (a.get("class") or ""):
            self.table = True
        elif tag == "tr" and self.table:
            self.row = []
        elif tag == "td" and self.row is not None:
            self.cell = [a.get("data-value"), ""]
            self.row.append(self.cell)
        elif tag == "h2":
            self.sections.append(a.get("id"))
        elif tag == "svg" and self.sections:
            self.svg_in.add(self.sections[-1])

    def handle_endtag(self, tag):
        if tag == "td":
            self.cell = None
        elif tag == "tr" and self.row:
            self.rows.append(self.row)
            self.row = None
        elif tag == "table":
            self.table = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell[1] += data


def mix_text(mix):
    return f"{mix['read']}:{mix['write']}" + (" non-temporal" if mix["non_temporal"] else "")


def medians(points, level_field, value_field):
    by = {}
    for point in points:
        by.setdefault(point[level_field], []).append(point[value_field])
    return {level: statistics.median(values) for level, values in by.items()}


def expected_figures(doc):
    expected = {}
    for m in doc["measurements"]:
        node = (m.get("target") or {}).get("node")
        if m["kind"] == "latency":
            expected[("idle latency", f"node {m['cpu_node']} -> memory {node}, "
                      f"{m['mode']} {m['pattern']}")] = m["average_ns"]
        if m["kind"] == "bandwidth":
            expected[("peak bandwidth", f"memory {node}, mix {mix_text(m['mix'])}")] = \
                m["average_mbps"]
        if m["kind"] == "sweep":
            for level, value in medians(m["points"], "level", "average_ns").items():
                expected[("cache and memory latency", f"{level} ({m['mode']})")] = value
        if m["kind"] == "bandwidth_sweep":
            cores = f"{m['cores']} load core" + ("" if m["cores"] == 1 else "s")
            for level, value in medians(m["points"], "level", "mbps").items():
                expected[("cache and memory bandwidth", f"{level} ({cores})")] = value
        if m["kind"] == "loaded_latency":
            curve = sorted((p for p in m["curve"] if p.get("latency_ns") is not None and
                            p.get("bandwidth_mbps") is not None),
                           key=lambda p: p["bandwidth_mbps"])
            where = f"memory {node}, mix {mix_text(m['mix'])}"
            knee = next((p for p in curve if p["latency_ns"] >= 2 * curve[0]["latency_ns"]),
                        None) if curve else None
            if knee is not None:
                expected[("loaded-latency knee", where + ": bandwidth")] = knee["bandwidth_mbps"]
                expected[("loaded-latency knee", where + ": latency")] = knee["latency_ns"]
        if m["kind"] == "c2c":
            by = {}
            for pair in m["pairs"]:
                by.setdefault(pair["relation"], []).append(pair["median_ns"])
            for relation, values in by.items():
                expected[("handoff", f"{relation}: fastest of {len(values)}")] = min(values)
                expected[("handoff", f"{relation}: slowest of {len(values)}")] = max(values)
    return expected


def main():
    doc = json.load(open(sys.argv[1]))
    p = Cells()
    p.feed(open(sys.argv[2]).read())
    shown = {(r[0][1], r[1][1]): float(r[2][0]) for r in p.rows}
    expected = expected_figures(doc)
    assert expected, "no figures in the document"
    for key, value in expected.items():
        assert key in shown, (key, sorted(shown))
        assert shown[key] == value, (key, shown[key], value)
    kinds = {m["kind"] for m in doc["measurements"]}
    for kind in kinds:
        assert f"kind-{kind}" in p.sections, (kind, p.sections)
        assert f"kind-{kind}" in p.svg_in, (kind, "no plot")
    assert p.sections.index("summary") < p.sections.index("survey-plan") < min(
        p.sections.index(f"kind-{k}") for k in kinds) < p.sections.index("notes"), p.sections
    assert "survey-incomplete" not in p.ids, "a complete survey marked incomplete"
    print(f"{len(expected)} figures of the summary equal the document's, "
          f"{len(kinds)} kinds each with its plot")


if __name__ == "__main__":
    main()
