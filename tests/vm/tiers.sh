#!/usr/bin/env bash
# Memory tiers in the guest with a memory-only node 2: buffers interleaved
# over nodes 0 and 2 by weight land in that proportion; the interleave sweep
# measures all eleven ratios of the two nodes.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export MIVO=$1
VM_OUT=$PWD/out-tiers

cmds=$(mktemp)
trap 'rm -f "$cmds"' EXIT
cat >"$cmds" <<'EOF2'
-B --interleave=0:3,2:1 -m 64m -i 1
-B --interleave-sweep=0,2 -m 8m -i 1
EOF2
vm_boot memonly "$VM_OUT" "$cmds" || exit 1

# share NODE: the per cent of the interleaved buffers the run found on NODE.
share() {
  vm_value 1 'Interleave : ' | grep -Eo "node $1 [0-9.]+ %" | awk '{ print $3 }'
}
vm_check "--interleave ends with status 0" vm_status_is 1 0
vm_check "--interleave names the layout" test "$(vm_value 1 'mem-numa_id: ')" == "interleave 0:3,2:1"
vm_check "node 0 holds 75 % within a point" awk -v s="$(share 0)" 'BEGIN { exit !(s != "" && s >= 74 && s <= 76) }'
vm_check "node 2 holds 25 % within a point" awk -v s="$(share 2)" 'BEGIN { exit !(s != "" && s >= 24 && s <= 26) }'
vm_check "no share warning" vm_lacks "$VM_OUT/1/stderr" 'of the interleaved buffers'
vm_check "the kernel holds pages bound to node 2" test "$(vm_count_mappings 1 bind:2 1 2)" -ge 1

vm_check "--interleave-sweep ends with status 0" vm_status_is 2 0
vm_check "--interleave-sweep measures eleven ratios" \
  test "$(grep -c '^Interleave ratio [0-9]* of 11: ' "$VM_OUT/2/stdout")" == 11
vm_check "--interleave-sweep prints eleven rows" \
  test "$(sed -n '/^Interleave sweep of nodes 0 and 2/,/^Best ratio/p' "$VM_OUT/2/stdout" |
    grep -Ec '^ +[0-9]+ % +[0-9]+ % +[0-9.]+ +[0-9.]+$')" == 11
vm_check "--interleave-sweep names the best ratio" vm_has "$VM_OUT/2/stdout" '^Best ratio : [0-9]+:[0-9]+ \([0-9.]+ MB/s\)$'

vm_finish
