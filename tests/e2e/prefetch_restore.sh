#!/usr/bin/env bash
# A run killed while the prefetchers are off leaves a record behind; --restore
# and every later measuring run put the original register value back, while
# the record of a run still measuring is left alone. An error exit leaves the
# register as it found it, also when the failure comes after the register
# was written.
set -euo pipefail
mivo=$1
refusal=$2  # preloaded: refuses every thread start after a register write
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
source "$here/latency_lib.sh"
require_staging

# mivo runs at the highest priority and keeps both processors busy; at the
# same priority this script still gets its share to watch it.
renice -n -20 -p $$ >/dev/null

# Starts a sequential measurement and returns once its record is written and
# the register changed; mivo's process id is in `pid`, its subshell in `shell`.
start_measuring() {
  (cd "$dir" && run_in_fake_machine "$dir" "$mivo" -Y -M 0 -m 64m -V 0) \
    >"$dir/stdout" 2>"$dir/stderr" &
  shell=$!
  pid=$(mivo_of "$shell" "$mivo")
  [[ -n $pid ]] || fail "mivo did not start"
  for ((i = 0; i < 1200; i++)); do
    [[ -n $(fake_msr_records "$dir") ]] && registers_changed "$dir" && return
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$dir/stdout" "$dir/stderr"
  fail "no record and changed register while measuring"
}

kill_measuring() {
  kill -KILL "$pid"
  wait "$shell" || true
  pid=""
  registers_changed "$dir" || fail "the killed run had restored the register"
  [[ $(fake_msr_records "$dir") == "prefetch-"* ]] || fail "no record left by the killed run"
}

# Runs mivo with ARGS in the fake machine; status in `status`, streams in files.
run_mivo() {
  status=0
  (cd "$dir" && run_in_fake_machine "$dir" "$mivo" "$@") >"$dir/out" 2>"$dir/err" || status=$?
}

make_staging_dir dir
stage_fake_machine "$dir"
require_staged_path "$dir" /dev/cpu "the fake register device"

# Given a run that is measuring, --restore leaves its change alone.
start_measuring
record=$(cat "$dir/run/mivo/"prefetch-*)
register=$(awk '$1 == "register" {print $2}' <<<"$record")
cpu=$(awk '$1 == "cpu" {print $2}' <<<"$record")
run_mivo --restore
((status == 0)) || fail "--restore beside a running mivo: status $status"
[[ ! -s $dir/err ]] || { cat "$dir/err"; fail "--restore touched a running mivo's record"; }
registers_changed "$dir" || fail "--restore undid the change of a running mivo"

# Then killed, it leaves both; --restore puts the value back and says so.
kill_measuring
run_mivo --restore
((status == 0)) || fail "--restore: status $status"
grep -qF "Restored prefetcher register $register of processor $cpu to $(printf '%#x' \
  $((STAGED_MSR_DEFAULT)))" "$dir/err" || { cat "$dir/err"; fail "no warning naming the restore"; }
[[ ! -s $dir/out ]] || fail "--restore printed on standard output"
expect_registers_restored "$dir"
[[ -z $(fake_msr_records "$dir") ]] || fail "record left after --restore"

# A second --restore finds nothing to do, and says so.
run_mivo --restore
((status == 0)) && [[ ! -s $dir/err ]] || fail "second --restore did something"
[[ $(cat "$dir/out") == "Nothing to restore: no ended run left a prefetcher register changed." ]] ||
  fail "second --restore did not say that nothing was left: $(cat "$dir/out")"
expect_registers_restored "$dir"
echo "ok: --restore after kill -9"

# A measuring run restores first too; its chain of one slot is then refused
# before the prefetchers are switched off again: status 1, value in place.
start_measuring
kill_measuring
run_mivo -X -M 0 -m 64
((status == 1)) || { cat "$dir/out" "$dir/err"; fail "-m 64: status $status"; }
grep -qF "Restored prefetcher register $register" "$dir/err" || fail "measuring run did not restore"
grep -qF "too small for stride 64 Byte" "$dir/err" || fail "no one-slot error"
expect_registers_restored "$dir"
[[ -z $(fake_msr_records "$dir") ]] || fail "record left after the measuring run"
echo "ok: a measuring run restores a killed run's change; a one-slot chain exits 1 restored"

for command in -X -Y; do
  run_mivo "$command" -M 0 -m 64
  ((status == 1)) || fail "$command -m 64: status $status"
  expect_registers_restored "$dir"
done
echo "ok: one-slot chains exit 1 with the register as found"

# A failure in the middle of a measurement: the process may start no thread
# once the prefetchers are off. It ends with status 1 and the reason, and the
# fail path puts the register back and removes the record.
for command in -X -Z; do
  status=0
  (cd "$dir" && run_in_fake_machine "$dir" env LD_PRELOAD="$refusal" \
    ASAN_OPTIONS=verify_asan_link_order=0 "$mivo" "$command" -M 0 -D 0 -m 1m -V 0) \
    >"$dir/out" 2>"$dir/err" || status=$?
  ((status == 1)) || { cat "$dir/out" "$dir/err"; fail "$command with threads refused: status $status"; }
  grep -qF "thread start refused after a register write" "$dir/err" ||
    fail "$command: no thread was refused after the register write"
  grep -qF "Failed to start a thread: " "$dir/err" || fail "$command: no message naming the failure"
  expect_registers_restored "$dir"
  [[ -z $(fake_msr_records "$dir") ]] || fail "$command: record left after the failure"
done
echo "ok: a failure after the register write exits 1 with the register restored"
