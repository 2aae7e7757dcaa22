#!/usr/bin/env bash
# --survey on this machine with small buffers and a budget that makes it cut:
# the plan is printed first and priced within the budget, the directory holds
# a schema-valid document of every item, the CSV, Prometheus file, plots and
# report; the report, read by headless Chromium, shows every section with its
# plot and a summary whose figures are the document's, worked out from the
# records by check_survey_report.py. An interrupted survey keeps what it finished and still writes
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
assert {"latency", "sweep", "bandwidth sweep"} <= kinds, kinds
assert {m["kind"] for m in doc["measurements"]} >= {"latency", "sweep", "bandwidth_sweep"}, \
    [m["kind"] for m in doc["measurements"]]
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
/usr/bin/python3 "$here/check_survey_report.py" "$dir/s/survey.json" "$dir/dom.html" ||
  fail "the report's figures"

# Interrupted after its first measurement: that one stays, the report says so.
# Without DIR it measures into mivo-survey-HOST-YYYYMMDD_HHMMSS of the working
# directory, the stamp the local time it started at, every field padded.
mkdir "$dir/w"
before=$(date +%Y%m%d_%H%M%S)
(cd "$dir/w" && exec "$mivo" --survey --budget=4m -m 16m --no-progress) >"$dir/i.out" 2>"$dir/i.err" &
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
made=$(ls "$dir/w")
[[ $made =~ ^mivo-survey-$(hostname)-([0-9]{8}_[0-9]{6})$ ]] || fail "the default directory is '$made'"
[[ ! ${BASH_REMATCH[1]} < $before && ! ${BASH_REMATCH[1]} > $(date +%Y%m%d_%H%M%S) ]] ||
  fail "the directory's stamp ${BASH_REMATCH[1]} is not the survey's start (after $before)"
grep -q "^Survey interrupted: the finished measurements are in $made/survey.json, the report in $made/report.html" \
  "$dir/i.out" || { cat "$dir/i.out"; fail "no interruption line"; }
ln -s "w/$made" "$dir/i"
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
