#!/usr/bin/env bash
# Guest with two processor nodes and no memory-only node: the system
# information matches the kernel's view, and the automatic memory mode finds
# nothing to measure.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export MIVO=$1
VM_OUT=$PWD/out-twonode

cmds=$(mktemp)
trap 'rm -f "$cmds"' EXIT
cat >"$cmds" <<'EOF'
-I
-Y -A -m 64m
EOF
vm_boot twonode "$VM_OUT" "$cmds" || exit 1

vm_check_system_info 1 "0 1 0 1 0-1
1 1 1 1 2-3"

vm_check "-Y -A ends with status 1" vm_status_is 2 1
vm_check "-Y -A finds no memory-only node" \
  vm_has "$VM_OUT/2/stderr" 'Failed to find heterogenous memory devices$'
vm_check "-Y -A is rejected before the start banner" vm_lacks "$VM_OUT/2/stdout" 'MIVO START'

vm_finish
