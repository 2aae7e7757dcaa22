#!/usr/bin/env bash
# Guest whose memory-only node 2 is equally far from nodes 0 and 1, booted
# without the register driver: mivo finds the measuring node by its latency
# probe and, unable to switch the prefetchers off, falls back to random chains.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export MIVO=$1
VM_OUT=$PWD/out-tie_no_driver

cmds=$(mktemp)
trap 'rm -f "$cmds"' EXIT
cat >"$cmds" <<'EOF'
-I
-Y -A -m 64m
EOF
vm_boot tie "$VM_OUT" "$cmds" mivo_msr=0 || exit 1

# The tie leaves node 2 without a nearest node.
vm_check_system_info 1 "0 1 0 1 0-1
1 1 1 1 2-3
2 1 -1 0 -"

vm_check "-Y -A ends with status 0" vm_status_is 2 0
vm_check "-Y -A ends with the done banner" vm_has "$VM_OUT/2/stdout" '^\*\*\*\*\* DONE \*\*\*\*\*$'
vm_check "-Y -A targets node 2" test "$(vm_value 2 'mem-numa_id: ')" == 2
vm_check "the local-node probe starts" vm_has "$VM_OUT/2/stdout" '===== Find Local CPU node =====$'
vm_check "the local-node probe ends" vm_has "$VM_OUT/2/stdout" '===========   End   ===========$'
node=$(vm_value 2 'cpu-numa_id: ')
cpu=$(vm_value 2 'cpu_id     : ')
vm_check "the probe picks a node with processors (got '$node')" vm_has <(echo "$node") '^[01]$'
case $node in 0) expected=1 ;; 1) expected=2 ;; *) expected=none ;; esac
vm_check "measured on the first processor of node $node other than 0 (got '$cpu')" \
  test "$cpu" == "$expected"
# Before the spinners start, the probe's thread is the only one running.
vm_check "the probe measures from node 0 (processor 0)" vm_has <(vm_threads 2) ' busy=0 '
vm_check "the probe measures from node 1 (processor 2)" vm_has <(vm_threads 2) ' busy=2 '
vm_check "no page bound to node 2 lies elsewhere" \
  test "$(vm_count_mappings 2 bind:2 1)" == "$(vm_count_mappings 2 bind:2 1 2)"
vm_check "a 64 MiB buffer bound to node 2 lies there" test "$(vm_count_mappings 2 bind:2 65536 2)" -ge 1

# Register path without the driver: a warning, then random chains only, at
# a stride raised to 256 bytes.
vm_check "the guest runs without the register driver" test "$(cat "$VM_OUT/msr")" == skipped
vm_check "no register was written" vm_lacks "$VM_OUT/dmesg" 'msr: Write to'
vm_check "the register access fails with a warning" vm_has "$VM_OUT/2/stderr" 'Failed to access msr\.$'
vm_check "the prefetcher warning" \
  vm_has "$VM_OUT/2/stderr" 'Failed to disable prefetcher\. Check the root privileges\.$'
vm_check "the random fallback is announced" \
  vm_has "$VM_OUT/2/stdout" '^Using random access pattern to measure latency\.$'
vm_check "the stride is raised to 256 bytes" \
  vm_has "$VM_OUT/2/stderr" '^64 Byte stride is not enough to measure latency so increase to 256 Byte\.$'
vm_check "no sequential chain runs" vm_lacks "$VM_OUT/2/stdout" 'Sequential'
vm_check "random burst latency runs" vm_has "$VM_OUT/2/stdout" '^Start Burst Latency \(Random\)$'
vm_check "one result with a positive average" \
  test "$(vm_values 2 'Avg.  : ' | awk '$1 > 0 && $2 == "ns"' | wc -l)" == 1
vm_check "only the random log is written" \
  test "$(grep -Ec '^mem0_rnd_burst-lat_[0-9-]+\.txt$' "$VM_OUT/2/files")/$(grep -c . "$VM_OUT/2/files")" == 1/1

vm_finish
