#!/usr/bin/env bash
# Guest with two processor nodes and no memory-only node: the system
# information matches the kernel's view, the automatic memory mode finds
# nothing to measure, and a buffer bound to node 1 is reported there.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export MIVO=$1
VM_OUT=$PWD/out-twonode

cmds=$(mktemp)
trap 'rm -f "$cmds"' EXIT
cat >"$cmds" <<'EOF'
-I
-Y -A -m 64m
-Y -M 1 -m 64m --placement -V 0
EOF
vm_boot twonode "$VM_OUT" "$cmds" || exit 1

vm_check_system_info 1 "0 1 0 1 0-1
1 1 1 1 2-3"

vm_check "-Y -A ends with status 1" vm_status_is 2 1
vm_check "-Y -A finds no memory-only node" \
  vm_has "$VM_OUT/2/stderr" 'Failed to find heterogenous memory devices$'
vm_check "-Y -A is rejected before the start banner" vm_lacks "$VM_OUT/2/stdout" 'MIVO START'

# --placement asks the guest kernel where the pages of the node-1 buffer lie.
vm_check "-Y -M 1 --placement ends with status 0" vm_status_is 3 0
vm_check "-Y -M 1 measures from node 1" test "$(vm_value 3 'cpu-numa_id: ')" == 1
vm_check "-Y -M 1 finds all of 1024 sampled pages on node 1" \
  vm_has "$VM_OUT/3/stdout" '^Placement  : 100\.00 % of 1024 sampled pages on node 1; huge pages back [0-9.]+ % \([0-9.]+ of 64\.00 MiB\)$'
vm_check "-Y -M 1 prints no placement warning" vm_lacks "$VM_OUT/3/stderr" 'sampled pages lie on node'

vm_finish
