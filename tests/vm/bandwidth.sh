#!/usr/bin/env bash
# Bandwidth on four processors in the guest with a memory-only node 2:
# system-wide (main thread plus three load workers, no spinners), local to
# node 1, and over an explicit processor list into node 2 (one spinner each
# on the idle node 0). The emulated processor has AVX but no AVX-512: 512-bit
# moves are refused before anything runs, 256-bit ones measure. --scaling
# measures with one, two and three load workers, on growing processor sets.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export MIVO=$1
VM_OUT=$PWD/out-bandwidth

cmds=$(mktemp)
trap 'rm -f "$cmds"' EXIT
cat >"$cmds" <<'EOF'
-B -m 64m -i 1
-T -M 1 -m 64m -i 1
-B -l 2,3 -M 2 -m 64m -i 1
-B --width 512 -m 64m -i 1
-T -M 1 -m 64m -i 1 --width 256
-B --scaling -m 16m -i 1
EOF
vm_boot memonly "$VM_OUT" "$cmds" || exit 1

# check_run N MAIN LOADS NODES MEM WORKERS: the common report of one run.
check_run() {
  local n=$1 args
  args=$(cat "$VM_OUT/$n/args")
  vm_check "[$args] ends with status 0" vm_status_is "$n" 0
  vm_check "[$args] ends with the done banner" vm_has "$VM_OUT/$n/stdout" '^\*\*\*\*\* DONE \*\*\*\*\*$'
  vm_check "[$args] main thread on processor $2" test "$(vm_value "$n" 'main thread cpu_id: ')" == "$2"
  vm_check "[$args] load workers on processors $3" test "$(vm_value "$n" 'BW threads cpu_id: ')" == "$3"
  vm_check "[$args] load workers on node(s) $4" test "$(vm_value "$n" 'BW threads cpu-numa_id: ')" == "$4"
  vm_check "[$args] memory line: $5" test "$(vm_value "$n" 'mem-numa_id: ')" == "$5"
  vm_check "[$args] $6 load worker(s)" test "$(vm_value "$n" 'the number of BW threads: ')" == "$6"
  vm_check "[$args] 64 MiB per worker" test "$(vm_value "$n" 'memory size: ')" == "64 MiB/thread"
  # -i 1 gives five samples, of which the first four warm up.
  vm_check "[$args] one positive sample" \
    test "$(vm_values "$n" '#' | awk '$1 == "1:" && $2 > 0 && $3 == "MB/s"' | wc -l)/$(vm_values "$n" '#' | wc -l)" == 1/1
  vm_check "[$args] average, maximum, minimum" \
    test "$(grep -Ec '^(Avg|Max|Min)\. BW: [0-9.]+ MB/s$' "$VM_OUT/$n/stdout")" == 3
  vm_check "[$args] result file written" vm_has "$VM_OUT/$n/files" '^mem0_BW_result_1r_[0-9-]+\.txt$'
}

check_run 1 0 1-3 0-1 "none (follow the system allocation)" 3
vm_check "[-B] load workers run on processors 1, 2, 3, the main thread is pinned to 0" \
  vm_has <(vm_threads 1) '^main=0 [RS] busy=1,2,3 '
vm_check "[-B] no spinner (system-wide mode)" vm_lacks <(vm_threads 1) ' busy=([0-9,]*,)?0[, ]'
# Each worker's buffer is zero-filled by a thread on the worker's processor,
# so without a binding its pages land on that processor's node.
# The kernel may merge the three buffers into one mapping, so count per node;
# up to 16 MiB of other memory may share them.
vm_check "[-B] one 128 MiB buffer on node 0 (processor 1)" \
  vm_between "$(vm_node_kib 1 default 0)" 131072 147456
vm_check "[-B] two 128 MiB buffers on node 1 (processors 2, 3)" \
  vm_between "$(vm_node_kib 1 default 1)" 262144 278528

check_run 2 2 3 1 1 1
vm_check "[-T -M 1] the worker and a spinner run on 3 and 0 (idle node 0), main pinned to 2" \
  vm_has <(vm_threads 2) '^main=2 [RS] busy=0,3 '
vm_check "[-T -M 1] the worker's 128 MiB lie on node 1" test "$(vm_count_mappings 2 bind:1 131072 1)" == 1
vm_check "[-T -M 1] no page bound to node 1 lies elsewhere" \
  test "$(vm_count_mappings 2 bind:1 1)" == "$(vm_count_mappings 2 bind:1 1 1)"

check_run 3 2 3 1 2 1
vm_check "[-B -l 2,3 -M 2] the worker and a spinner run on 3 and 0 (idle node 0), main pinned to 2" \
  vm_has <(vm_threads 3) '^main=2 [RS] busy=0,3 '
vm_check "[-B -l 2,3 -M 2] the worker's 128 MiB lie on node 2" \
  test "$(vm_count_mappings 3 bind:2 131072 2)" == 1
vm_check "[-B -l 2,3 -M 2] no page bound to node 2 lies elsewhere" \
  test "$(vm_count_mappings 3 bind:2 1)" == "$(vm_count_mappings 3 bind:2 1 2)"

vm_check "[--width 512] refused with status 1" vm_status_is 4 1
vm_check "[--width 512] names what is missing" vm_has "$VM_OUT/4/stderr" \
  'Unsupported width 512: 512-bit moves need AVX-512F with its register state enabled by the operating system; this processor offers (128|256) bits\.$'
check_run 5 2 3 1 1 1
vm_check "[-T -M 1 --width 256] names the width after the ratios" \
  test "$(grep -A1 '^Write Ratio: ' "$VM_OUT/5/stdout" | tail -n 1)" == "Vector width: 256 bit"

vm_check "[--scaling] ends with status 0" vm_status_is 6 0
vm_check "[--scaling] load workers on 1, then 1-2, then 1-3" \
  test "$(vm_values 6 'BW threads cpu_id: ' | paste -sd' ')" == "1 1-2 1-3"
vm_check "[--scaling] the workers first ran on 1, then on 1 and 2, then on 1 to 3, the main thread on 0" \
  test "$(vm_threads 6 | sed -n 's/^main=0 [RS] busy=\(1\|1,2\|1,2,3\) .*/\1/p' | awk '!seen[$0]++' | paste -sd' ')" == "1 1,2 1,2,3"
vm_check "[--scaling] a row per count, then the saturation point" \
  test "$(sed -n '/^ Cores /,/^Saturation/p' "$VM_OUT/6/stdout" | awk '$1 ~ /^[0-9]+$/ { print $1 }' | paste -sd' ')" == "1 2 3"
vm_check "[--scaling] names the saturation point" vm_has "$VM_OUT/6/stdout" '^Saturation : [1-3] cores? reach'

vm_finish
