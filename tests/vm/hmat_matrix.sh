#!/usr/bin/env bash
# Guest whose firmware publishes an HMAT (memory-only node 2, initiator node
# 0): `-I --firmware` prints the figures the guest kernel took from it, and
# `--matrix -Y` and `--matrix -B` measure both processor nodes against all
# three memory nodes; every cell of a table is the figure of the run that
# used that row's processors and that column's memory.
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
--matrix -B -m 16m -i 1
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

# matrix_cells_match N: the table of the N-th command line against the runs
# it printed before it: processors of the row's node, memory of the column's,
# and the cell equal to that run's figure.
matrix_cells_match() {
  sed 's/\x1b\[[0-9;]*m//g' "$VM_OUT/$1/stdout" | /usr/bin/python3 -c '
import re, sys
text = sys.stdin.read()
node_cpus = {"0": {"0", "1"}, "1": {"2", "3"}}
runs = re.findall(r"BW threads cpu-numa_id: (\d+)\nBW threads cpu_id: (\S+)\nmain thread cpu_id: (\d+)\n"
                  r"(?:.*\n)*?mem-numa_id: (\d+)\n(?:.*\n)*?Avg\. BW: ([0-9.]+) MB/s", text)
table = text[text.index("Bandwidth matrix: "):].splitlines()
columns = table[1].split()[3:] if table[1].startswith("cpu-node") else table[2].split()[3:]
cells = {}
for line in table:
    m = re.match(r"^([01]) +(.*)$", line)
    if m:
        figures = re.findall(r"(?:\* )?([0-9]+\.[0-9]{2})(?: \[[^]]*\])?", m.group(2))
        for column, figure in zip(columns, figures):
            cells[(m.group(1), column)] = figure
problems = []
if len(runs) != 6 or len(cells) != 6:
    problems.append(f"{len(runs)} runs, {len(cells)} cells")
for row, loads, main, column, figure in runs:
    used = set(re.split("[,-]", loads)) | {main}
    if not used <= node_cpus[row]:
        problems.append(f"row {row} ran on processors {sorted(used)}")
    if cells.get((row, column)) != f"{float(figure):.2f}":
        problems.append(f"cell {row},{column} is {cells.get((row, column))}, its run gave {figure}")
print("; ".join(problems))
sys.exit(1 if problems else 0)'
}

vm_check "--matrix -B ends with status 0" vm_status_is 4 0
vm_check "--matrix -B: each cell is its row's processors on its column's memory" matrix_cells_match 4

vm_finish
