#!/usr/bin/env bash
# Guest with a memory-only node 2 whose nearest node is 0, register driver
# loaded: the system information matches the kernel's view, and automatic
# burst latency measures node 2 from node 0 with sequential chains.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export MIVO=$1
VM_OUT=$PWD/out-memonly_latency

cmds=$(mktemp)
trap 'rm -f "$cmds"' EXIT
cat >"$cmds" <<'EOF'
-I
-Y -A -m 64m
EOF
vm_boot memonly "$VM_OUT" "$cmds" || exit 1

vm_check_system_info 1 "0 1 0 1 0-1
1 1 1 1 2-3
2 1 0 0 -"

# -Y -A: node 2 is the only memory-only node; its nearest node 0 measures it,
# from processor 1 because processor 0 is avoided.
vm_check "-Y -A ends with status 0" vm_status_is 2 0
vm_check "-Y -A ends with the done banner" vm_has "$VM_OUT/2/stdout" '^\*\*\*\*\* DONE \*\*\*\*\*$'
vm_check "-Y -A targets node 2" test "$(vm_value 2 'mem-numa_id: ')" == 2
vm_check "-Y -A measures from node 0" test "$(vm_value 2 'cpu-numa_id: ')" == 0
vm_check "-Y -A measures on processor 1 (not 0)" test "$(vm_value 2 'cpu_id     : ')" == 1
vm_check "-Y -A runs no probe (node 0 is the unique nearest)" \
  vm_lacks "$VM_OUT/2/stdout" 'Find Local CPU node'
vm_check "the measuring thread ran pinned to processor 1" \
  vm_has <(vm_threads 2) ' busy=([0-9,]*,)?1[, ]'
vm_check "a 64 MiB buffer bound to node 2 lies there" test "$(vm_count_mappings 2 bind:2 65536 2)" -ge 1
vm_check "no page bound to node 2 lies elsewhere" \
  test "$(vm_count_mappings 2 bind:2 1)" == "$(vm_count_mappings 2 bind:2 1 2)"

# Register path with the driver: the prefetchers are switched off, so both
# sequential and random burst chains run and are logged.
vm_check "the register driver is loaded" test "$(cat "$VM_OUT/msr")" == loaded
vm_check "the prefetcher register 0x1a4 was written through the driver" \
  vm_has "$VM_OUT/dmesg" 'msr: Write to unrecognized MSR 0x1a4 by mivo'
vm_check "no prefetcher warning" vm_lacks "$VM_OUT/2/stderr" 'Failed to (access|read|write) msr|Failed to disable prefetcher'
vm_check "sequential burst latency runs" vm_has "$VM_OUT/2/stdout" '^Start Burst Latency \(Sequential\)$'
vm_check "random burst latency runs" vm_has "$VM_OUT/2/stdout" '^Start Burst Latency \(Random\)$'
vm_check "two results with a positive average" \
  test "$(vm_values 2 'Avg.  : ' | awk '$1 > 0 && $2 == "ns"' | wc -l)" == 2
vm_check "sequential and random logs are written" \
  test "$(grep -Ec '^mem0_(seq|rnd)_burst-lat_[0-9-]+\.txt$' "$VM_OUT/2/files")" == 2

vm_finish
