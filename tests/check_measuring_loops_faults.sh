#!/usr/bin/env bash
# The loop check must catch a call, a tail jump into the object or out of it,
# and a missing kernel: it runs on the real latency chases and on a load
# worker built with exactly those faults (tests/testdata/loop_guard/).
# Usage: check_measuring_loops_faults.sh CHECK_SCRIPT OBJECT...
set -uo pipefail
check=$1
shift
out=$(bash "$check" "$@")
case $? in
  0) echo "the check passed a faulty load worker:"; echo "$out"; exit 1 ;;
  77) echo "$out"; exit 77 ;;
esac
echo "$out"
status=0
for fault in "load_cycle<128, 0>: jumps to local_step(char*&)" \
  "load_cycle<128, 0>: jumps to external_step(char*&)" \
  "load_cycle<128, 1>: calls external_step(char*&)" \
  "missing measuring loop load_cycle<512, 14>"; do
  grep -qxF -- "$fault" <<<"$out" || { echo "not flagged: $fault"; status=1; }
done
exit $status
