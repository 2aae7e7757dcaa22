#!/usr/bin/env bash
# --json FILE: unwritable files refused before the clock test; one run of all
# three measurements, and one -z run, whose documents validate and hold the console's figures;
# a run interrupted in its second measurement leaves the first, marked
# incomplete, and no temporary file.
set -uo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
schema="$here/../../docs/result.schema.json"
check_result=(/usr/bin/python3 "$here/check_result.py" --schema "$schema")
if ! /usr/bin/python3 -c 'import jsonschema' 2>/dev/null; then
  echo "skipped: python3-jsonschema is missing (scripts/deps.sh installs it)"
  exit 77
fi
if (($(getconf _NPROCESSORS_ONLN) < 2)); then
  echo "skipped: bandwidth needs two processors"
  exit 77
fi
# mivo runs at the highest priority on both processors; the watcher needs its share.
[[ $(id -u) == 0 ]] && renice -n -20 -p $$ >/dev/null
work=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n $pid ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# Refusals: path and the reason printed after "Cannot write the JSON result to 'PATH': ".
mkdir "$work/dir" "$work/locked"
touch "$work/file"
refusals=(
  "$work/missing/r.json|directory $work/missing does not exist"
  "$work/dir|it is a directory"
  "$work/file/r.json|$work/file is not a directory"
  "/proc/r.json|cannot create a file in /proc"
  "|no file name given"
)
# Root writes into any directory whatever its mode.
if [[ $(id -u) != 0 ]]; then
  chmod 0500 "$work/locked"
  refusals+=("$work/locked/r.json|cannot create a file in $work/locked")
fi
for row in "${refusals[@]}"; do
  path=${row%%|*}
  reason=${row#*|}
  start=$(date +%s%N)
  out=$("$mivo" -Y -m 16m --json "$path" 2>&1)
  status=$?
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  ((status == 1)) || fail "--json '$path': exit status $status, not 1: $out"
  grep -qF "Cannot write the JSON result to '$path': $reason" <<<"$out" ||
    fail "--json '$path': message: $out"
  # The clock test alone takes seconds; a refusal comes before it.
  ((elapsed_ms < 2500)) || fail "--json '$path': refused only after $elapsed_ms ms"
  [[ -z $(ls -A "$work/dir")$(ls -A "$work/locked") ]] || fail "--json '$path' left files behind"
  echo "ok: refused '$path' ($reason) in $elapsed_ms ms"
done

# One run of bandwidth, latency and loaded latency on small buffers.
mkdir "$work/run"
(cd "$work/run" && "$mivo" -B -Y -Z -i 1 -m 16m --json "$work/run/result.json" \
  --csv "$work/run/f.csv" --prometheus "$work/run/f.prom" >"$work/run.out" 2>"$work/run.err")
status=$?
((status == 0)) || { cat "$work/run.out" "$work/run.err"; fail "full run: exit status $status"; }
"${check_result[@]}" --stdout "$work/run.out" --stderr "$work/run.err" "$work/run/result.json" ||
  { cat "$work/run.out" "$work/run.err"; fail "full run: document does not match"; }
/usr/bin/python3 - "$work/run/result.json" <<'PY' || fail "full run: document content"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["complete"] is True, d["complete"]
assert [m["kind"] for m in d["measurements"]] == ["bandwidth", "latency", "loaded_latency"]
assert d["command_line"][1:9] == ["-B", "-Y", "-Z", "-i", "1", "-m", "16m", "--json"]
assert d["start_time"] <= d["end_time"]
assert set(d["host"]["conditions"]) == {"start", "end"}, d["host"]["conditions"].keys()
PY
# The exports hold the document's figures: one CSV row and one gauge each.
/usr/bin/python3 - "$work/run/result.json" "$work/run/f.csv" "$work/run/f.prom" <<'PY' ||
import csv, json, sys
d = json.load(open(sys.argv[1]))
rows = list(csv.DictReader(open(sys.argv[2])))
bw = [r for r in rows if r["kind"] == "bandwidth" and r["figure"] == "average_mbps"]
assert len(bw) == 1 and float(bw[0]["value"]) == d["measurements"][0]["average_mbps"], bw
lat = {r["figure"]: float(r["value"]) for r in rows if r["kind"] == "latency"}
assert lat["median_ns"] == d["measurements"][1]["median_ns"], lat
# The percentiles carry the step of the counter that timed them; the untimed average none.
step = d["measurements"][1]["counter_step_ns"]
resolution = {r["figure"]: r["resolution_ns"] for r in rows if r["kind"] == "latency"}
assert step > 0 and float(resolution["median_ns"]) == step and resolution["average_ns"] == "", \
    (step, resolution)
gauges = [l for l in open(sys.argv[3]) if l.startswith("mivo_")]
assert len(gauges) == len(rows), (len(gauges), len(rows))
bw_gauge = [l for l in gauges if l.startswith('mivo_bandwidth_bytes_per_second{kind="bandwidth",')]
assert len(bw_gauge) == 1 and float(bw_gauge[0].split()[-1]) == float(bw[0]["value"]) * 1e6, bw_gauge
median = [l for l in gauges if l.startswith('mivo_latency_seconds{kind="latency",') and 'figure="median_ns"' in l]
assert len(median) == 1 and float(median[0].split()[-1]) == lat["median_ns"] / 1e9, median
PY
  fail "full run: --csv and --prometheus do not hold the document's figures"
[[ $(stat -c %a "$work/run/result.json") == $(printf '%o' $((0666 & ~$(umask)))) ]] ||
  fail "the document's mode does not follow the umask"
[[ -z $(find "$work/run" -name '*.tmp.*') ]] || fail "full run left a temporary file"
[[ $(stat -c %a "$work/run/f.csv") == $(printf '%o' $((0666 & ~$(umask)))) ]] ||
  fail "the CSV file's mode does not follow the umask"
echo "ok: the document of -B -Y -Z validates and holds the console's figures"

# The protocol-analyzer mode: each worker's timed rate and their sum.
mkdir "$work/pa"
(cd "$work/pa" && "$mivo" -B -z1 -m 16m --json "$work/pa/result.json" \
  >"$work/pa.out" 2>"$work/pa.err")
status=$?
((status == 0)) || { cat "$work/pa.out" "$work/pa.err"; fail "-z run: exit status $status"; }
"${check_result[@]}" --stdout "$work/pa.out" --stderr "$work/pa.err" "$work/pa/result.json" ||
  { cat "$work/pa.out" "$work/pa.err"; fail "-z run: document does not match"; }
/usr/bin/python3 - "$work/pa/result.json" <<'PY' || fail "-z run: document content"
import json, sys
d = json.load(open(sys.argv[1]))
assert [m["kind"] for m in d["measurements"]] == ["protocol_analyzer"], d["measurements"]
assert d["measurements"][0]["cycles"] == 1, d["measurements"][0]
PY
echo "ok: the document of -B -z holds each worker's rate and their sum"

# SIGINT while the second latency measurement (the burst after the delayed one) runs.
mkdir "$work/int"
"$mivo" -L -d 100 -m 16m -V 0 --json "$work/int/result.json" --csv "$work/int/f.csv" \
  >"$work/int.out" 2>"$work/int.err" &
pid=$!
for ((i = 0; i < 1200; i++)); do
  grep -q "Start Burst Latency" "$work/int.out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Start Burst Latency" "$work/int.out" || { cat "$work/int.out"; fail "no second measurement"; }
kill -INT "$pid"
status=0
wait "$pid" || status=$?
pid=""
((status == 0)) || fail "interrupted run: exit status $status"
! grep -q "DONE" "$work/int.out" || fail "SIGINT arrived after the run"
"${check_result[@]}" "$work/int/result.json" || fail "interrupted run: document does not validate"
/usr/bin/python3 - "$work/int/result.json" <<'PY' || fail "interrupted run: document content"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["complete"] is False, d["complete"]
assert [(m["kind"], m["mode"]) for m in d["measurements"]] == [("latency", "delayed")], d["measurements"]
PY
# An interrupted run exports nothing: monitoring must not scrape half a machine.
[[ $(ls -A "$work/int") == result.json ]] || fail "interrupted run left: $(ls -A "$work/int")"
echo "ok: SIGINT in the second measurement leaves the first, marked incomplete, and no export"

# --repeat stopped by SIGTERM in its third round keeps the two rounds it finished.
mkdir "$work/rep"
"$mivo" -Y -m 16m -V 0 --repeat 3 --json "$work/rep/result.json" >"$work/rep.out" 2>"$work/rep.err" &
pid=$!
for ((i = 0; i < 1200; i++)); do
  grep -q "Round 3 of 3" "$work/rep.out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Round 3 of 3" "$work/rep.out" || { cat "$work/rep.out"; fail "no third round"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
((status == 0)) || fail "interrupted --repeat: exit status $status"
"${check_result[@]}" "$work/rep/result.json" || fail "interrupted --repeat: document does not validate"
/usr/bin/python3 - "$work/rep/result.json" <<'PY' || fail "interrupted --repeat: finished rounds lost"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["complete"] is False, d["complete"]
rounds = [m["round"] for m in d["measurements"]]
assert rounds == sorted(rounds) and set(rounds) in ({1, 2}, {1, 2, 3}), rounds
summaries = [f for f in d["figures"] if f["key"]["round"] == "" and f["figure"] == "average_ns"]
assert summaries and all(f["repeat"]["rounds"] in (2, 3) for f in summaries), summaries
assert all(f["repeat"]["interval"] == "min-max" for f in summaries), summaries
assert d["stopped_in_round"] == 3, d.get("stopped_in_round")
PY
# The plot's banner names the round the document says, whether or not a
# record of it was finished.
if /usr/bin/python3 -c "import matplotlib" 2>/dev/null; then
  /usr/bin/python3 "$here/../../scripts/mivo-plot" "$work/rep/result.json" -o "$work/rep/plots" \
    >/dev/null || fail "interrupted --repeat: mivo-plot failed"
  grep -q "stopped in round 3 before it finished" "$work/rep/plots/latency_0.svg" ||
    fail "interrupted --repeat: the plot's banner does not name round 3"
fi
echo "ok: --repeat stopped in round 3 keeps rounds 1 and 2 with their summaries, and says so"

# --plan measures nothing: the steps and their times on standard output, the
# same in the document, which validates and holds no measurement.
mkdir "$work/plan"
"$mivo" --plan -B -Y -m 16m -i 1 --json "$work/plan/result.json" >"$work/plan.out" 2>&1 ||
  fail "--plan: exit status $?: $(cat "$work/plan.out")"
grep -q '^total: about .* s)$' "$work/plan.out" || fail "--plan: no total: $(cat "$work/plan.out")"
! grep -q 'MIVO START\|Sample:' "$work/plan.out" || fail "--plan measured: $(cat "$work/plan.out")"
"${check_result[@]}" "$work/plan/result.json" || fail "--plan: document does not validate"
/usr/bin/python3 - "$work/plan/result.json" "$work/plan.out" <<'PY' || fail "--plan: document and console disagree"
import json, re, sys
d = json.load(open(sys.argv[1]))
text = open(sys.argv[2]).read()
assert d["measurements"] == [], d["measurements"]
steps = d["plan"]["steps"]
kinds = [s["measurement"] for s in steps]
assert kinds[0] == "clock test" and "bandwidth" in kinds and "latency" in kinds, kinds
assert abs(sum(s["seconds"] for s in steps) - d["plan"]["total_s"]) < 1e-6
shown = float(re.search(r"^total: about .* \(([0-9.]+) s\)$", text, re.M).group(1))
assert abs(shown - d["plan"]["total_s"]) < 0.01, (shown, d["plan"]["total_s"])
samples = [s for s in steps if s["what"] == "samples"]
assert samples and samples[0]["count"] == 5 and samples[0]["bytes"] == 16 << 20, samples
PY
echo "ok: --plan prints and records the steps and measures nothing"
