#!/usr/bin/env bash
# Guest with two processor nodes and no memory-only node: the system
# information matches the kernel's view, the automatic memory mode finds
# nothing to measure, a buffer bound to node 1 is reported there, and the
# core-to-core table holds every pair of the four processors once, ordered
# by node, with the siblings of each core marked and the rest remote.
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
--c2c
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

vm_check "--c2c ends with status 0" vm_status_is 4 0
c2c_rows() {
  sed -n '/^Core-to-core handoff latency/,/^99th percentile/p' "$VM_OUT/4/stdout" |
    awk '$1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+$/ {
      row = $1 " " $2 ":"
      for (i = 3; i <= NF; ++i) row = row " " ($i == "-" ? "-" : $i ~ /[*]$/ ? "s" : "r")
      print row
    }' | paste -sd';'
}
vm_check "--c2c matrix: node, processor, then - / s(ibling) / r(emote) per cell" \
  test "$(c2c_rows)" == "0 0: - s r r;0 1: s - r r;1 2: r r - s;1 3: r r s -"
vm_check "--c2c counts two sibling pairs and four remote ones" \
  vm_has "$VM_OUT/4/stdout" '^SMT siblings         : 2 pairs, medians'
vm_check "--c2c counts four remote pairs" \
  vm_has "$VM_OUT/4/stdout" '^other package        : 4 pairs, medians'

vm_finish
