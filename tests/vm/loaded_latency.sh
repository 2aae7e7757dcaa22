#!/usr/bin/env bash
# Loaded latency of the memory-only node 2 in the guest: one sample at delay
# 0, the latency thread on processor 1 (or 0) and, since the main thread takes
# the first listed processor, one load worker (-l 2,3) or two (-l 1,2,3).
# The memory is bound to node 2: without a node, the latency buffer would be
# 2 GiB, which the emulated processors take minutes to fill and walk; node
# 2's few hundred MiB make mivo size both buffers from its free memory.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export MIVO=$1
VM_OUT=$PWD/out-loaded_latency

cmds=$(mktemp)
trap 'rm -f "$cmds"' EXIT
cat >"$cmds" <<'EOF'
-Z -k 1 -l 2,3 -D 0 -M 2 -m 64m
-Z -k 0 -l 1,2,3 -D 0 -M 2 -m 64m
EOF
vm_boot memonly "$VM_OUT" "$cmds" || exit 1

# mib N LABEL: the leading number of the value after LABEL.
mib() { vm_value "$1" "$2" | sed 's/[^0-9].*//'; }

# check_sample N LAT_CPU MAIN LOADS WORKERS: the report of one single-delay run.
check_sample() {
  local n=$1 workers=$5 args lat bw
  args=$(cat "$VM_OUT/$n/args")
  vm_check "[$args] ends with status 0" vm_status_is "$n" 0
  vm_check "[$args] ends with the done banner" vm_has "$VM_OUT/$n/stdout" '^\*\*\*\*\* DONE \*\*\*\*\*$'
  vm_check "[$args] latency thread on node 0" test "$(vm_value "$n" 'latency thread cpu-numa_id: ')" == 0
  vm_check "[$args] latency thread on processor $2" test "$(vm_value "$n" 'latency thread cpu_id : ')" == "$2"
  vm_check "[$args] main thread on processor $3" test "$(vm_value "$n" 'main thread cpu_id: ')" == "$3"
  vm_check "[$args] load workers on processors $4" test "$(vm_value "$n" 'BW threads cpu_id: ')" == "$4"
  vm_check "[$args] $workers load worker(s)" test "$(vm_value "$n" 'the number of BW threads: ')" == "$workers"
  vm_check "[$args] memory of node 2" test "$(vm_value "$n" 'mem-numa_id: ')" == 2

  # 64 MiB per worker plus the 1 GiB latency reserve exceed node 2's free
  # memory, so the sizes come from it.
  vm_check "[$args] too little free memory for the requested sizes" \
    vm_has "$VM_OUT/$n/stdout" 'Total memory is larger than free space\.$'
  vm_check "[$args] sizes computed from the free memory" \
    vm_has "$VM_OUT/$n/stdout" 'Calculate memory buffer size to measure bandwidth \.\.\. ?$'
  lat=$(mib "$n" 'memory size (for latency)  : ')
  bw=$(mib "$n" 'memory size (for bandwidth): ')
  vm_check "[$args] a latency buffer of a share of node 2 (${lat:-?} MiB)" vm_between "${lat:-x}" 2 512
  vm_check "[$args] load buffers of a share of node 2 (${bw:-?} MiB per region)" vm_between "${bw:-x}" 2 512
  vm_check "[$args] all of them lie on node 2" \
    vm_between "$(vm_node_kib "$n" bind:2 2)" "$(((${lat:-0} + 2 * ${bw:-0} * workers) * 1024))" \
    "$(((${lat:-0} + 2 * ${bw:-0} * workers + 16) * 1024))"
  vm_check "[$args] no page bound to node 2 lies elsewhere" \
    test "$(vm_count_mappings "$n" bind:2 1)" == "$(vm_count_mappings "$n" bind:2 1 2)"

  # The sample line and the final results block both show the delay.
  vm_check "[$args] every delay printed is 0" \
    test "$(vm_values "$n" 'Delay: ' | sort -u | tr '\n' ' ')" == "0 "
  vm_check "[$args] the sample has a positive bandwidth" \
    test "$(vm_values "$n" '  Avg. Bandwidth: ' | awk '$1 > 0 && $2 == "MB/s"' | wc -l)" == 1
  vm_check "[$args] the sample has a positive latency" \
    test "$(vm_values "$n" '  Avg. Latency  : ' | awk '$1 > 0 && $2 == "ns"' | wc -l)" == 1
  vm_check "[$args] the final results show the one sample at 100 %" \
    test "$(sed -n '/^Final Results$/,$p' "$VM_OUT/$n/stdout" | grep -Ec '^Bandwidth: [0-9.]+ MB/s \(100\.00 %\) $')" == 1
  vm_check "[$args] no prefetcher warning (driver loaded)" \
    vm_lacks "$VM_OUT/$n/stderr" 'Failed to disable prefetcher'
  vm_check "[$args] the result file is written" \
    vm_has "$VM_OUT/$n/files" '^mem0_loaded-lat_result_1r_[0-9-]+\.txt$'
}

# While the load runs, the latency thread waits pinned to its processor
# (the idle list also holds the signal watcher, pinned to processor 0).
check_sample 1 1 2 3 1
vm_check "[-k 1 -l 2,3] the worker runs on 3, the latency thread waits on 1, main on 2" \
  vm_has <(vm_threads 1) '^main=2 [RS] busy=(0,)?3 idle=0,1$'

check_sample 2 0 1 2-3 2
vm_check "[-k 0 -l 1,2,3] workers run on 2 and 3, the latency thread waits on 0, main on 1" \
  vm_has <(vm_threads 2) '^main=1 [RS] busy=(0,)?2,3 idle=0,0$'

vm_finish
