#!/usr/bin/env bash
# Loaded latency in the guest with a memory-only node 2: one sample at delay
# 0 with the latency thread on processor 1 and, since the main thread takes
# the first listed processor, one load worker (-l 2,3) or two (-l 1,2,3).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export MIVO=$1
VM_OUT=$PWD/out-loaded_latency

cmds=$(mktemp)
trap 'rm -f "$cmds"' EXIT
cat >"$cmds" <<'EOF'
-Z -k 1 -l 2,3 -D 0 -m 64m
-Z -k 0 -l 1,2,3 -D 0 -m 64m
EOF
vm_boot memonly "$VM_OUT" "$cmds" || exit 1

# check_sample N LAT_CPU MAIN LOADS WORKERS: the report of one single-delay run.
check_sample() {
  local n=$1 args
  args=$(cat "$VM_OUT/$n/args")
  vm_check "[$args] ends with status 0" vm_status_is "$n" 0
  vm_check "[$args] ends with the done banner" vm_has "$VM_OUT/$n/stdout" '^\*\*\*\*\* DONE \*\*\*\*\*$'
  vm_check "[$args] latency thread on node 0" test "$(vm_value "$n" 'latency thread cpu-numa_id: ')" == 0
  vm_check "[$args] latency thread on processor $2" test "$(vm_value "$n" 'latency thread cpu_id : ')" == "$2"
  vm_check "[$args] main thread on processor $3" test "$(vm_value "$n" 'main thread cpu_id: ')" == "$3"
  vm_check "[$args] load workers on processors $4" test "$(vm_value "$n" 'BW threads cpu_id: ')" == "$4"
  vm_check "[$args] $5 load worker(s)" test "$(vm_value "$n" 'the number of BW threads: ')" == "$5"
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

check_sample 1 1 2 3 1
vm_check "[-k 1 -l 2,3] latency on 1 and the worker on 3 ran together, main pinned to 2" \
  vm_has <(vm_threads 1) '^main=2 [RS] busy=(0,)?1,3$'

check_sample 2 0 1 2-3 2
vm_check "[-k 0 -l 1,2,3] latency on 0 and workers on 2, 3 ran together, main pinned to 1" \
  vm_has <(vm_threads 2) '^main=1 [RS] busy=(0,)?0,2,3$'

vm_finish
