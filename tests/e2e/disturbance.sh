#!/usr/bin/env bash
# Disturbance: a busy loop on the measuring processor at mivo's own priority
# takes about half of its time; the run says so on standard error, names the
# loop, and the document's record carries the figures. A run beside no such
# loop warns only when its own record says it lost more than the bound.
set -uo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
schema="$here/../../docs/result.schema.json"
check_result=(/usr/bin/python3 "$here/check_result.py" --schema "$schema")
if ! /usr/bin/python3 -c 'import jsonschema' 2>/dev/null; then
  echo "skip: python3-jsonschema is missing (scripts/deps.sh installs it)"
  exit 77
fi
if (($(getconf _NPROCESSORS_ONLN) < 2)) || [[ $(id -u) != 0 ]]; then
  echo "skip: needs two processors and root (the loop runs at mivo's priority)"
  exit 77
fi
# The measuring processor: the last online one, away from processor 0's housekeeping.
cpu=$(($(getconf _NPROCESSORS_ONLN) - 1))
work=$(mktemp -d)
busy=""
holder=""
cleanup() {
  if [[ -n $holder ]]; then kill "$holder" 2>/dev/null; fi
  if [[ -n $busy ]]; then
    kill -KILL "$busy" 2>/dev/null
    wait "$busy" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
warning="was lost to other work"

# run NAME [OPTION...]: a burst latency run on the measuring processor, with its document.
run() {
  local name=$1
  shift
  (cd "$work" && "$mivo" -Y -m 16m -k "$cpu" --json "$work/$name.json" "$@" \
    >"$work/$name.out" 2>"$work/$name.err")
  checked "$name" $?
}

# checked NAME STATUS: the run ended well and its document matches its console.
checked() {
  local status=$2
  set -- "$1"
  ((status == 0)) || { cat "$work/$1.out" "$work/$1.err"; fail "$1 run: exit status $status"; }
  "${check_result[@]}" --stdout "$work/$1.out" --stderr "$work/$1.err" "$work/$1.json" ||
    { cat "$work/$1.out" "$work/$1.err"; fail "$1 run: document does not match"; }
  ! grep -qF "$warning" "$work/$1.out" || fail "$1 run: the warning went to standard output"
}

# check NAME BUSY_PID: the record's figures agree with each other and with the
# console: one warning exactly when lost_pct passes the bound, naming BUSY_PID if given.
check() {
  /usr/bin/python3 - "$work/$1.json" "$work/$1.err" "$cpu" "${2:-0}" <<'PY'
import json, re, sys
doc = json.load(open(sys.argv[1]))
err = open(sys.argv[2]).read()
cpu, busy = int(sys.argv[3]), int(sys.argv[4])
[m] = [m for m in doc["measurements"] if m["kind"] == "latency"]
d = m["disturbance"]
assert d["cpus"] == [cpu], d
assert d["run_ns"] > 0 and d["wall_ns"] >= d["run_ns"] * 0.999, d
off = 100.0 * max(0, d["wall_ns"] - d["run_ns"]) / d["wall_ns"]
assert abs(d["off_cpu_pct"] - off) < 1e-6, (d["off_cpu_pct"], off)
assert d["lost_pct"] == max(d["off_cpu_pct"], d["gap_pct"]), d
assert d["disturbed"] == (d["lost_pct"] > d["bound_pct"]), d
assert all(c["cpu"] == cpu for c in d["causes"]), d["causes"]
lines = [l for l in err.splitlines() if "was lost to other work" in l]
assert len(lines) == (1 if d["disturbed"] else 0), lines
figures = [f for f in doc["figures"] if f["key"]["kind"] == "latency"]
assert any(f["figure"] == "lost_pct" and f["value"] == d["lost_pct"] for f in figures), figures
assert all(f.get("disturbed", False) == d["disturbed"] for f in figures), figures
if busy:
    assert d["disturbed"], d
    # A loop at the same priority gets about half; 20 % leaves room for a busy host.
    assert d["off_cpu_pct"] > 20 and d["involuntary_switches"] > 0, d
    assert d["others_runnable"] >= 1, d
    assert any(c["pid"] == busy and not c["mivo"] for c in d["causes"]), d["causes"]
    text = "Latency of memory #0 (burst, random): %.1f %% of the measuring time" % d["lost_pct"]
    assert lines[0].find(text) >= 0, (lines[0], text)
    assert re.search(r'pid %d "sh" runnable on processor %d' % (busy, cpu), lines[0]), lines[0]
print("lost %.1f %% (off %.1f %%, gaps %.2f %% in %d), %d other runnable" %
      (d["lost_pct"], d["off_cpu_pct"], d["gap_pct"], d["counter_gaps"], d["others_runnable"]))
PY
}

run quiet
summary=$(check quiet) || { cat "$work/quiet.err"; fail "quiet run: $summary"; }
echo "ok: a run beside no loop: $summary"

# Another run's claim, as a measuring mivo holds it: its processors in a file
# under an exclusive lock. This script's pid stands for that run's.
mkdir -p /run/mivo/runs
claim=/run/mivo/runs/$$
echo "cpus $cpu" >"$claim"
# The lock's descriptor goes with the exec, so killing the sleep frees the claim.
(exec 9>>"$claim" && flock -x 9 && exec sleep 600) >/dev/null 2>&1 &
holder=$!
for ((i = 0; i < 100; i++)); do
  flock -n -s "$claim" true 2>/dev/null || break
  sleep 0.1
done
run meet --wait-idle=1
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
rm -f "$claim"
/usr/bin/python3 - "$work/meet.err" "$$" "$cpu" <<'PY' || { cat "$work/meet.err"; fail "the runs did not meet"; }
import sys
err, pid, cpu = open(sys.argv[1]).read(), sys.argv[2], sys.argv[3]
other = "another mivo run, pid %s, measures on processor %s" % (pid, cpu)
for text in ("Waiting up to 1 s for the measured processor %s to be quiet (%s" % (cpu, other),
             "Waited 1 s, the bound of --wait-idle, and the processor %s is not quiet (%s" % (cpu, other),
             "Another mivo run, pid %s, measures on processor %s, while this run measures on "
             "processor %s: the figures of both may read high." % (pid, cpu, cpu)):
    assert text in err, text
PY
echo "ok: a run that meets another's claim on processor $cpu waits its second, then says so"

taskset -c "$cpu" nice -n -20 sh -c 'while :; do :; done' &
busy=$!
run busy
summary=$(check busy "$busy") || { cat "$work/busy.err"; fail "busy run: $summary"; }
echo "ok: a loop on processor $cpu: $summary"
