#!/usr/bin/env bash
# Without a register device the latency command warns, raises a 64-byte
# stride to 256 bytes for its random chains and measures random only; over
# two rounds each warning is printed once.
set -euo pipefail
mivo=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
source "$here/latency_lib.sh"
require_staging

make_staging_dir dir
stage_fake_machine "$dir" --no-msr
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -Y -M 0 -m 1m -V 0 --repeat 2) \
  >"$dir/stdout" 2>"$dir/stderr" || status=$?
((status == 0)) || { cat "$dir/stdout" "$dir/stderr"; fail "exit status $status"; }

grep -qF "Failed to disable prefetcher. Check the root privileges." "$dir/stderr" ||
  fail "no prefetcher warning"
grep -qxF "64 Byte stride is not enough to measure latency so increase to 256 Byte." \
  "$dir/stderr" || fail "no stride warning"
for line in "Failed to disable prefetcher. Check the root privileges." \
  "64 Byte stride is not enough to measure latency so increase to 256 Byte."; do
  count=$(grep -cF "$line" "$dir/stderr" || true)
  ((count == 1)) || { cat "$dir/stderr"; fail "'$line' printed $count times, not once"; }
done
expect_in_order "$dir/stdout" "stride size: 64 Byte" \
  "Using random access pattern to measure latency." "Start Burst Latency (Random)" \
  "Sample: " "***** DONE *****"
! grep -q "(Sequential)" "$dir/stdout" || fail "a sequential chain was measured"
[[ -z $(ls "$dir" | grep "^mem") ]] || fail "-V 0 wrote a log"
echo "ok: random fallback with a 256-byte stride"
