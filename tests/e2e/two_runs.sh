#!/usr/bin/env bash
# Two runs measure on the same processor at once, as from two terminals:
# whichever ends first, the prefetchers stay off under the other, and once
# both have ended the register holds the value from before either began.
set -euo pipefail
mivo=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
source "$here/latency_lib.sh"
require_staging
renice -n -20 -p $$ >/dev/null

pids=()
fail() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  echo "FAIL: $*"
  exit 1
}

# start_run NAME: a delayed sequential run on processor 1 in the background,
# its mivo process id appended to `pids` once its record is written.
start_run() {
  local name=$1 records=$(($(fake_msr_records "$dir" | wc -l) + 1)) shell p i
  (cd "$dir" && run_in_fake_machine "$dir" "$mivo" -X -M 0 -m 64m -k 1 -d 1000 -V 0) \
    >"$dir/$name.out" 2>"$dir/$name.err" &
  shell=$!
  p=$(mivo_of "$shell" "$mivo")
  [[ -n $p ]] || fail "run $name did not start"
  pids+=("$p")
  for ((i = 0; i < 1200; i++)); do
    (($(fake_msr_records "$dir" | wc -l) >= records)) && registers_changed "$dir" && return
    kill -0 "$p" 2>/dev/null || break
    sleep 0.1
  done
  cat "$dir/$name.out" "$dir/$name.err"
  fail "run $name wrote no record while measuring"
}

# end_run INDEX: interrupts that run and waits until its process is gone.
end_run() {
  local p=${pids[$1]} i
  kill -0 "$p" 2>/dev/null || fail "run $1 ended before it was interrupted: measure longer"
  kill -INT "$p"
  for ((i = 0; i < 600; i++)); do
    kill -0 "$p" 2>/dev/null || return 0
    sleep 0.1
  done
  fail "run $1 did not end after SIGINT"
}

make_staging_dir dir
stage_fake_machine "$dir"
require_staged_path "$dir" /dev/cpu "the fake register device"

for order in "0 1" "1 0"; do
  read -r first second <<<"$order"
  pids=()
  start_run a
  start_run b
  grep -q "has switched the prefetchers of processor 1 off too" "$dir/b.err" ||
    { cat "$dir/b.err"; fail "the later run did not say that it shares the register"; }
  end_run "$first"
  registers_changed "$dir" || fail "run $first ended and switched the prefetchers on under run $second"
  end_run "$second"
  wait
  expect_registers_restored "$dir"
  [[ -z $(fake_msr_records "$dir") ]] || fail "records left: $(fake_msr_records "$dir")"
  echo "ok: two runs on one processor, run $first ends first: the last one out restores"
done
