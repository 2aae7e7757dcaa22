#!/usr/bin/env bash
# Guest whose firmware publishes an HMAT (memory-only node 2, initiator node
# 0): `-I --firmware` prints the figures the guest kernel took from it, and
# `--matrix -Y` measures both processor nodes against all three memory nodes.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export MIVO=$1
VM_OUT=$PWD/out-hmat_matrix

cmds=$(mktemp)
trap 'rm -f "$cmds"' EXIT
cat >"$cmds" <<'EOF2'
!for f in /sys/devices/system/node/node*/access*/initiators/*; do echo "$f $(cat "$f" 2>/dev/null)"; done
-I --firmware
--matrix -Y -m 64m
EOF2
# Six latency turns of 64 MiB take about six minutes on emulated processors.
VM_CMD_TIMEOUT=600 vm_boot hmat "$VM_OUT" "$cmds" || exit 1

# What the guest kernel publishes, as "NODE CLASS FIGURE VALUE" lines.
kernel_figures() {
  sed -nE 's|^/sys/devices/system/node/node([0-9]+)/access([01])/initiators/([a-z_]+) ([0-9]+)$|\1 \2 \3 \4|p' \
    "$VM_OUT/1/stdout" | sort
}
# The same from mivo's firmware block.
mivo_figures() {
  sed 's/\x1b\[[0-9;]*m//g' "$VM_OUT/2/stdout" | awk '
    /^numa_id        : / { node = $3 }
    /^access class   : / { class = $4 }
    /^(read|write) (latency|bandwidth) *: [0-9]/ {
      split($0, kv, ":"); name = kv[1]; sub(/ +$/, "", name); gsub(/ /, "_", name)
      split(kv[2], v, " "); print node, class, name, v[1] }' | sort
}
vm_check "the guest kernel publishes HMAT figures" test -n "$(kernel_figures)"
vm_check "-I --firmware ends with status 0" vm_status_is 2 0
vm_check "-I --firmware prints the kernel's figures: $(kernel_figures | tr '\n' ';')" \
  test "$(mivo_figures)" == "$(kernel_figures)"
vm_check "node 2's figures name node 0 as initiator" \
  vm_has <(sed 's/\x1b\[[0-9;]*m//g' "$VM_OUT/2/stdout" | grep -A2 '^numa_id        : 2$') \
  '^initiators     : 0$'

vm_check "--matrix -Y ends with status 0" vm_status_is 3 0
table=$(sed 's/\x1b\[[0-9;]*m//g' "$VM_OUT/3/stdout" | grep -A4 '^Latency matrix: ')
vm_check "the matrix heads memory nodes 0 1 2" \
  vm_has <(echo "$table") '^cpu-node \\ mem-node +0 +1 +2$'
vm_check "one row per processor node, three cells each, local ones marked" \
  test "$(echo "$table" | grep -cE '^[01] +(\* )?[0-9]+\.[0-9]{2}( \[[0-9]+ [+-][0-9.]+ %\])? +(\* )?[0-9]+\.[0-9]{2}')" == 2
vm_check "node 0 to node 2 has the firmware's figure beside it" \
  vm_has <(echo "$table" | grep '^0 ') '\[30 [+-][0-9.]+ %\]$'
vm_check "six latency turns ran" test "$(vm_values 3 'mem-numa_id: ' | tr '\n' ' ')" == "0 1 2 0 1 2 "

vm_finish
