#!/usr/bin/env bash
# `mivo -Y -A` on the staged machine heads its first turn with memory-only
# node 3, measured from its nearest node 0. The real kernel has no node 3,
# so binding the buffer to it ends the run with the node message.
set -euo pipefail
mivo=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
source "$here/latency_lib.sh"
require_staging

make_staging_dir dir
stage_fake_machine "$dir"
require_staged_path "$dir" /dev/cpu "the fake register device"
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -Y -A -m 1m) \
  >"$dir/stdout" 2>"$dir/stderr" || status=$?
((status == 1)) || { cat "$dir/stdout" "$dir/stderr"; fail "exit status $status, not 1"; }
expect_in_order "$dir/stdout" "Measure Memory Latency" "Memory #0 Result" "cpu-numa_id: 0"
! grep -q "Find Local CPU node" "$dir/stdout" || fail "node 3 has a nearest node: no probe"
grep -qF "Failed to allocate memory on 3 node" "$dir/stderr" || { cat "$dir/stderr"; \
  fail "no node message for node 3"; }
expect_registers_restored "$dir"
echo "ok: memory-only node 3 first, measured from node 0"
