#!/usr/bin/env bash
# Disturbance: a busy loop on the measuring processor at mivo's own priority
# takes about half of its time; the run says so on standard error, names the
# loop, and the document's record carries the figures. A run beside no such
# loop (a latency run, a sweep, a core-to-core pair) warns only when its own
# record says it lost more than the bound, and loses no time off the
# processor that its run-queue wait and the host's steal do not explain.
set -uo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
schema="$here/../../docs/result.schema.json"
check_result=(/usr/bin/python3 "$here/check_result.py" --schema "$schema")
if ! /usr/bin/python3 -c 'import jsonschema' 2>/dev/null; then
  echo "skipped: python3-jsonschema is missing (scripts/deps.sh installs it)"
  exit 77
fi
if (($(getconf _NPROCESSORS_ONLN) < 2)) || [[ $(id -u) != 0 ]]; then
  echo "skipped: needs two processors and root (the loop runs at mivo's priority)"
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
  measure "$name" -Y -m 16m -k "$cpu" "$@"
}

# measure NAME OPTION...: a run of mivo with its document.
measure() {
  local name=$1
  shift
  (cd "$work" && "$mivo" --json "$work/$name.json" "$@" >"$work/$name.out" 2>"$work/$name.err")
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

# check NAME BUSY_PID [KIND [CPUS]]: the record's figures agree with each
# other and with the console: one warning exactly when lost_pct passes the
# bound, naming BUSY_PID if given (0 for none).
check() {
  /usr/bin/python3 - "$work/$1.json" "$work/$1.err" "${4:-$cpu}" "${2:-0}" "${3:-latency}" <<'PY'
import json, re, sys
doc = json.load(open(sys.argv[1]))
err = open(sys.argv[2]).read()
cpus, busy, kind = [int(c) for c in sys.argv[3].split(",")], int(sys.argv[4]), sys.argv[5]
cpu = cpus[-1]
[m] = [m for m in doc["measurements"] if m["kind"] == kind]
d = m["disturbance"]
assert d["cpus"] == cpus, d
assert d["run_ns"] > 0 and d["wall_ns"] >= d["run_ns"] * 0.999, d
off = 100.0 * max(0, d["wall_ns"] - d["run_ns"]) / d["wall_ns"]
assert abs(d["off_cpu_pct"] - off) < 1e-6, (d["off_cpu_pct"], off)
assert d["lost_pct"] == max(d["off_cpu_pct"], d["gap_pct"], d["steal_pct"]), d
assert d["disturbed"] == (d["lost_pct"] > d["bound_pct"]), d
assert all(c["cpu"] in cpus for c in d["causes"]), d["causes"]
lines = [l for l in err.splitlines() if "was lost to other work" in l]
assert len(lines) == (1 if d["disturbed"] else 0), lines
figures = [f for f in doc["figures"] if f["key"]["kind"] == kind]
assert any(f["figure"] == "lost_pct" and f["value"] == d["lost_pct"] for f in figures), figures
assert all(f.get("disturbed", False) == d["disturbed"] for f in figures), figures
if not busy:
    # A measuring thread never sleeps in its windows: its time off the
    # processor is time it waited to run, or the host's. What neither explains
    # is the watch's own error (a tick-bound run time read 20-40 % here).
    explained = 100.0 * max(0, d["wait_ns"]) / d["wall_ns"] + d["steal_pct"]
    assert d["off_cpu_pct"] <= explained + d["bound_pct"] / 4, ("unexplained loss", d)
    if d["involuntary_switches"] == 0 and d["others_runnable"] == 0 and d["counter_gaps"] == 0:
        assert d["lost_pct"] < d["bound_pct"] / 4, ("a quiet run lost time", d)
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
measure sweep -Y --sweep=4k:16k -k "$cpu"
summary=$(check sweep 0 sweep) || { cat "$work/sweep.err"; fail "quiet sweep: $summary"; }
echo "ok: a sweep beside no loop: $summary"
measure c2c --c2c -l "$((cpu - 1)),$cpu"
summary=$(check c2c 0 c2c "$((cpu - 1)),$cpu") || { cat "$work/c2c.err"; fail "quiet pair: $summary"; }
echo "ok: a core-to-core pair beside no loop: $summary"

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
# Other real runs on a shared machine (a second copy of the suite) add their
# own clauses to each line; the planted claim must be among them.
for start, end in (
        ("Waiting up to 1 s for the measured processor %s to be quiet (" % cpu, ""),
        ("Waited 1 s, the bound of --wait-idle, and the processor %s is not quiet (" % cpu, ""),
        ("Another mivo run, ", ", while this run measures on processor %s: the figures of both "
         "may read high." % cpu)):
    lines = [l for l in err.splitlines() if start in l and l.endswith(end)]
    assert lines and any(other in l.lower() for l in lines), (start, lines)
PY
echo "ok: a run that meets another's claim on processor $cpu waits its second, then says so"

taskset -c "$cpu" nice -n -20 sh -c 'while :; do :; done' &
busy=$!
run busy
summary=$(check busy "$busy") || { cat "$work/busy.err"; fail "busy run: $summary"; }
echo "ok: a loop on processor $cpu: $summary"
