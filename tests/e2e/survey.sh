#!/usr/bin/env bash
# --survey on this machine with small buffers and a budget that makes it cut:
# the plan is printed first and priced within the budget, the directory holds
# a schema-valid document of every item, the CSV, Prometheus file, plots and
# report; the report, read by headless Chromium, shows every section with its
# plot and a summary whose figures are the document's, worked out here from
# the records. An interrupted survey keeps what it finished and still writes
# its report, marked incomplete. A budget too short is refused before any
# measurement, naming the least it needs.
set -euo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
require_jsonschema
((EUID == 0)) || { echo "skipped: the survey pins and binds as root"; exit 77; }
make_staging_dir dir

# Refused: no directory, no measurement, status 1 and the least it needs.
status=0
"$mivo" --survey="$dir/short" --budget=5s -m 16m >"$dir/short.out" 2>"$dir/short.err" || status=$?
((status == 1)) || fail "a 5 s budget: status $status"
grep -qE 'budget of 5\.0 s is too short .* needs about [0-9.]+ (s|min) \(--budget=[0-9]+m\)' \
  "$dir/short.err" || { cat "$dir/short.err"; fail "no least budget named"; }
[[ ! -e $dir/short ]] || fail "a refused survey made its directory"

status=0
"$mivo" --survey="$dir/s" --budget=4m -m 16m --no-progress >"$dir/out" 2>"$dir/err" || status=$?
((status == 0)) || { cat "$dir/out" "$dir/err"; fail "status $status"; }
head -1 "$dir/out" | grep -q '^Survey plan: [0-9]* measurements within a budget of 4.0 min$' ||
  { head -3 "$dir/out"; fail "the plan does not come first"; }
grep -q "^Report: $dir/s/report.html$" "$dir/out" || fail "no report line"
for f in survey.json survey.csv survey.prom survey.log report.html; do
  [[ -s $dir/s/$f ]] || fail "no $f"
done
# Schema-valid, every record's figures in the figure list (the console
# checks of check_result.py read one run's console; the log holds several).
/usr/bin/python3 "$here/check_result.py" --schema "$here/../../docs/result.schema.json" \
  "$dir/s/survey.json" || fail "the survey's document"

# The plan's figures: items priced within the budget, cuts as printed, every item done.
/usr/bin/python3 - "$dir/s/survey.json" "$dir/out" <<'PY' || fail "the survey object"
import json, re, sys
doc = json.load(open(sys.argv[1]))
out = open(sys.argv[2]).read()
s = doc["survey"]
assert doc["complete"] and s["complete"], s
assert s["budget_s"] == 240, s
assert s["total_s"] <= s["budget_s"], s
assert sum(i["planned_s"] for i in s["items"]) < s["total_s"], s
assert [i["status"] for i in s["items"]] == ["done"] * len(s["items"]), s["items"]
assert s["cuts"] and re.findall(r"^cut to fit the budget: (.*)$", out, re.M) == s["cuts"], s["cuts"]
total = float(re.search(r"^total: about .* \(([0-9.]+) s,", out, re.M).group(1))
assert abs(total - s["total_s"]) < 0.01, (total, s["total_s"])
kinds = {i["kind"] for i in s["items"]}
assert {"latency", "sweep"} <= kinds, kinds
assert {m["kind"] for m in doc["measurements"]} >= {"latency", "sweep"}, doc["measurements"]
PY
ls "$dir/s/plots/"*.svg >/dev/null || fail "no plots"

# The report in a browser: the DOM after scripts ran, compared with the document.
browser_flags=(--headless --disable-gpu --no-sandbox --no-first-run --disable-quic
               --user-data-dir="$dir/chromium")
command -v chromium >/dev/null || { echo "skipped: no chromium"; exit 77; }
timeout 120 chromium "${browser_flags[@]}" --dump-dom --virtual-time-budget=5000 \
  "file://$dir/s/report.html" >"$dir/dom.html" 2>/dev/null || fail "chromium could not load the report"
timeout 120 chromium "${browser_flags[@]}" --screenshot="$dir/report.png" --window-size=1200,2000 \
  "file://$dir/s/report.html" >/dev/null 2>&1 || true
/usr/bin/python3 - "$dir/s/survey.json" "$dir/dom.html" <<'PY' || fail "the report's figures"
import html.parser, json, statistics, sys
doc = json.load(open(sys.argv[1]))
dom = open(sys.argv[2]).read()

class Cells(html.parser.HTMLParser):
    """The summary's rows (figure, data-value), the section ids and which have an svg."""
    def __init__(self):
        super().__init__()
        self.rows, self.sections, self.svg_in = [], [], set()
        self.table = self.row = None
        self.cell = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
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

p = Cells()
p.feed(dom)
shown = {(r[0][1], r[1][1]): float(r[2][0]) for r in p.rows}
expected = {}
for m in doc["measurements"]:
    node = m.get("target", {}).get("node")
    if m["kind"] == "latency":
        expected[("idle latency", f"node {m['cpu_node']} -> memory {node}, {m['mode']} {m['pattern']}")] = m["average_ns"]
    if m["kind"] == "bandwidth":
        mix = m["mix"]
        text = f"{mix['read']}:{mix['write']}" + (" non-temporal" if mix["non_temporal"] else "")
        expected[("peak bandwidth", f"memory {node}, mix {text}")] = m["average_mbps"]
    if m["kind"] == "sweep":
        by = {}
        for point in m["points"]:
            by.setdefault(point["level"], []).append(point["average_ns"])
        for level, values in by.items():
            expected[("cache and memory latency", f"{level} ({m['mode']})")] = statistics.median(values)
    if m["kind"] == "c2c":
        by = {}
        for pair in m["pairs"]:
            by.setdefault(pair["relation"], []).append(pair["median_ns"])
        for relation, values in by.items():
            expected[("handoff", f"{relation}: fastest of {len(values)}")] = min(values)
            expected[("handoff", f"{relation}: slowest of {len(values)}")] = max(values)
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
assert 'id="survey-incomplete"' not in dom
print(f"{len(expected)} figures of the summary equal the document's")
PY

# Interrupted after its first measurement: that one stays, the report says so.
"$mivo" --survey="$dir/i" --budget=4m -m 16m --no-progress >"$dir/i.out" 2>"$dir/i.err" &
pid=$!
for _ in $(seq 600); do
  grep -q '^1/' "$dir/i.out" 2>/dev/null && break
  sleep 0.5
done
grep -q '^1/' "$dir/i.out" || { kill "$pid"; fail "the first measurement did not finish"; }
kill -INT "$pid"
status=0
wait "$pid" || status=$?
((status == 0)) || fail "interrupted: status $status"
grep -q "^Survey interrupted: the finished measurements are in $dir/i/survey.json, the report in $dir/i/report.html" \
  "$dir/i.out" || { cat "$dir/i.out"; fail "no interruption line"; }
/usr/bin/python3 - "$dir/i/survey.json" "$dir/i/report.html" <<'PY' || fail "the interrupted survey"
import json, sys
doc = json.load(open(sys.argv[1]))
items = doc["survey"]["items"]
assert not doc["complete"] and not doc["survey"]["complete"]
assert items[0]["status"] == "done" and items[1]["status"] in ("interrupted", "done"), items
assert all(i["status"] == "not run" for i in items[2:]), items
assert any(m["kind"] == items[0]["kind"] for m in doc["measurements"]), doc["measurements"]
done = sum(1 for i in items if i["status"] == "done")
assert f"{done} of {len(items)} measurements finished" in open(sys.argv[2]).read()
PY
echo "ok: a survey cut to its budget, its report's figures the document's; interrupted, it keeps what it finished"
