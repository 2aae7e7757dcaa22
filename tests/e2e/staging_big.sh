# A large fake machine for the end-to-end scripts, sourced after staging.sh:
# two packages of four sub-NUMA nodes, 16 cores of two threads per node (256
# processors) and two memory-only nodes behind them, numbered as firmware
# numbers such machines: first threads of package 0 (0-63), of package 1
# (64-127), then their siblings (128-255). So every node's processor list has
# a gap, and ids run past 63 and 127.
#
#   stage_big_machine DIR   lays it in DIR; run_in_fake_machine runs on it
#                           (mivo itself, not a wrapper such as timeout: only
#                           the process that run_in_fake_machine becomes sees
#                           the machine's memory nodes in its status)
#
# Nodes 0-3 are package 0, 4-7 package 1; node 8 (memory only) hangs off
# package 0, node 9 off package 1. Processor 70 is offline in the middle of
# node 4's range (its node list still names it, as the kernel's does). A
# level-3 cache is shared by eight cores (16 processors), so a node has two.
# The HMAT states figures for nodes 0, 4, 8 and 9. Only processors 0 and 1
# exist on the host, so commands that pin elsewhere are run with --plan or
# expected to be refused.

BIG_PACKAGES=2 BIG_NODES_PER_PACKAGE=4 BIG_CORES_PER_NODE=16 BIG_OFFLINE_CPU=70
BIG_FIRST_THREADS=$((BIG_PACKAGES * BIG_NODES_PER_PACKAGE * BIG_CORES_PER_NODE))  # 128
BIG_CPUS=$((2 * BIG_FIRST_THREADS))                                            # 256
BIG_CPU_NODES=$((BIG_PACKAGES * BIG_NODES_PER_PACKAGE))                         # 8
BIG_NODES=$((BIG_CPU_NODES + 2))                                                # 10

# The node of a processor, and the first core (first-thread id) of its node.
_big_node() { echo $((($1 % BIG_FIRST_THREADS) / BIG_CORES_PER_NODE)); }

# The processors of node N as the kernel lists them: "0-15,128-143".
big_node_cpulist() {
  local first=$(($1 * BIG_CORES_PER_NODE))
  echo "$first-$((first + BIG_CORES_PER_NODE - 1)),$((first + BIG_FIRST_THREADS))-$((first + BIG_FIRST_THREADS + BIG_CORES_PER_NODE - 1))"
}

# The kernel's hexadecimal mask of a list of processors, 32-bit words joined by ",".
_big_cpumask() {
  local -a words=()
  local cpu i out=""
  for ((i = 0; i < BIG_CPUS / 32; i++)); do words[i]=0; done
  for cpu in "$@"; do words[cpu / 32]=$((words[cpu / 32] | 1 << (cpu % 32))); done
  for ((i = BIG_CPUS / 32 - 1; i >= 0; i--)); do
    printf -v out '%s%s%08x' "$out" "${out:+,}" "${words[i]}"
  done
  echo "$out"
}

# Distances: 10 local, 12 within a package, 21 across; a memory-only node is
# 14 from the first node of its own package, 16 from the package's others and
# 24 from the other package's.
_big_distance() {
  local a=$1 b=$2 pa pb
  ((a == b)) && { echo 10; return; }
  pa=$((a < BIG_CPU_NODES ? a / BIG_NODES_PER_PACKAGE : a - BIG_CPU_NODES))
  pb=$((b < BIG_CPU_NODES ? b / BIG_NODES_PER_PACKAGE : b - BIG_CPU_NODES))
  if ((a >= BIG_CPU_NODES && b >= BIG_CPU_NODES)); then echo 28
  elif ((a >= BIG_CPU_NODES || b >= BIG_CPU_NODES)); then
    local cpu_node=$((a < b ? a : b))
    if ((pa != pb)); then echo 24
    elif ((cpu_node % BIG_NODES_PER_PACKAGE == 0)); then echo 14
    else echo 16
    fi
  elif ((pa == pb)); then echo 12
  else echo 21
  fi
}

_big_nodes() {
  local sys=$1 node cpu first row b
  mkdir -p "$sys/node"
  for ((node = 0; node < BIG_NODES; node++)); do
    local dir=$sys/node/node$node cpus=()
    mkdir -p "$dir"
    if ((node < BIG_CPU_NODES)); then
      big_node_cpulist "$node" >"$dir/cpulist"
      first=$((node * BIG_CORES_PER_NODE))
      for ((cpu = first; cpu < first + BIG_CORES_PER_NODE; cpu++)); do
        cpus+=("$cpu" $((cpu + BIG_FIRST_THREADS)))
      done
      _big_cpumask "${cpus[@]}" >"$dir/cpumap"
      printf 'Node %d MemTotal:       67108864 kB\nNode %d MemFree:        62914560 kB\nNode %d MemUsed:         4194304 kB\n' \
        "$node" "$node" "$node" >"$dir/meminfo"
    else
      echo >"$dir/cpulist"
      _big_cpumask >"$dir/cpumap"
      printf 'Node %d MemTotal:      134217728 kB\nNode %d MemFree:       134217728 kB\nNode %d MemUsed:               0 kB\n' \
        "$node" "$node" "$node" >"$dir/meminfo"
    fi
    row=()
    for ((b = 0; b < BIG_NODES; b++)); do row+=("$(_big_distance "$node" "$b")"); done
    echo "${row[*]}" >"$dir/distance"
  done
  echo "0-$((BIG_NODES - 1))" >"$sys/node/online"
  echo "0-$((BIG_NODES - 1))" >"$sys/node/possible"
  echo "0-$((BIG_NODES - 1))" >"$sys/node/has_memory"
  echo "0-$((BIG_CPU_NODES - 1))" >"$sys/node/has_cpu"
}

# One cache leaf of a processor: INDEX LEVEL TYPE SIZE SHARED_LIST.
_big_cache() {
  local dir=$1/cache/index$2
  mkdir -p "$dir"
  echo "$3" >"$dir/level"
  echo "$4" >"$dir/type"
  echo "$5" >"$dir/size"
  echo "$6" >"$dir/shared_cpu_list"
}

_big_processors() {
  local sys=$1 cpu first package core sibling l3 dir
  mkdir -p "$sys/cpu"
  for ((cpu = 0; cpu < BIG_CPUS; cpu++)); do
    dir=$sys/cpu/cpu$cpu
    first=$((cpu % BIG_FIRST_THREADS))
    package=$((first / (BIG_FIRST_THREADS / BIG_PACKAGES)))
    core=$((first % (BIG_FIRST_THREADS / BIG_PACKAGES)))
    sibling="$first,$((first + BIG_FIRST_THREADS))"
    l3=$((first / 8 * 8))
    mkdir -p "$dir/topology"
    echo "$core" >"$dir/topology/core_id"
    echo "$package" >"$dir/topology/physical_package_id"
    echo 0 >"$dir/topology/die_id"
    echo "$sibling" >"$dir/topology/thread_siblings_list"
    echo "$sibling" >"$dir/topology/core_cpus_list"
    ((cpu == 0)) || { ((cpu == BIG_OFFLINE_CPU)) && echo 0 || echo 1; } >"$dir/online"
    _big_cache "$dir" 0 1 Data 48K "$sibling"
    _big_cache "$dir" 1 1 Instruction 32K "$sibling"
    _big_cache "$dir" 2 2 Unified 2048K "$sibling"
    _big_cache "$dir" 3 3 Unified 32768K \
      "$l3-$((l3 + 7)),$((l3 + BIG_FIRST_THREADS))-$((l3 + BIG_FIRST_THREADS + 7))"
  done
  echo "0-$((BIG_OFFLINE_CPU - 1)),$((BIG_OFFLINE_CPU + 1))-$((BIG_CPUS - 1))" >"$sys/cpu/online"
  echo "$BIG_OFFLINE_CPU" >"$sys/cpu/offline"
  echo "0-$((BIG_CPUS - 1))" >"$sys/cpu/present"
  echo "0-$((BIG_CPUS - 1))" >"$sys/cpu/possible"
}

# Ranges of 64 GiB from 4 GiB on, one per proximity domain, domain N on node N.
_big_range_base() { printf '0x%x' $(((4 + 64 * $1) << 30)); }
_big_srat() {
  local file=$1 body pxm
  body=$(mktemp)
  for ((pxm = 0; pxm < BIG_NODES; pxm++)); do
    _srat_memory "$pxm" "$(_big_range_base "$pxm")" $((64 << 30))
  done >"$body"
  _srat_table "$file" MIVOFKBIGMACHN "$body"
  rm -f "$body"
}

_big_boot_log() {
  local pxm base end
  echo "[    0.000000] Linux version 6.1.0 (large fake machine for mivo tests)"
  for ((pxm = 0; pxm < BIG_NODES; pxm++)); do
    base=$(_big_range_base "$pxm")
    end=$((base + (64 << 30) - 1))
    printf '[    0.004%03d] ACPI: SRAT: Node %d PXM %d [mem 0x%x-0x%x]\n' "$pxm" "$pxm" "$pxm" \
      "$base" "$end"
  done
  echo "[    0.004960] NUMA: Initialized distance table, cnt=$BIG_NODES"
}

# HMAT figures: local memory of nodes 0 and 4 (class 0), memory-only node 8
# from node 0 and node 9 from node 4, for any initiator (0) and for processors (1).
_big_hmat() {
  _hmat_rows "$1" 0:0:0:90:95:120000:90000 4:0:4:90:95:120000:90000 \
    8:0:0:250:260:30000:25000 8:1:0:260:270:28000:24000 \
    9:0:4:250:260:30000:25000 9:1:4:260:270:28000:24000
}

stage_big_machine() {
  local dir=${1:-} p cpu
  if [[ -z $dir || ! -d $dir || $(cd "$dir" && pwd) == / ]]; then
    echo "stage_big_machine: '$dir' is not a scratch directory" >&2
    return 2
  fi
  for p in "${STAGED_PATHS[@]}"; do mkdir -p "$dir$p"; done
  _big_nodes "$dir/sys/devices/system"
  _big_processors "$dir/sys/devices/system"
  _big_hmat "$dir/sys/devices/system/node"
  _big_srat "$dir/sys/firmware/acpi/tables/SRAT"
  _big_boot_log >"$dir/var/log/dmesg"
  # Empty processor dirs keep a host's real register device out of reach.
  for ((cpu = 0; cpu < BIG_CPUS; cpu++)); do mkdir -p "$dir/dev/cpu/$cpu"; done
  _plan_mount_targets "$dir" 2>/dev/null || return
  # libnuma sizes its node masks by the Mems_allowed of the process status,
  # which the host's kernel writes for its own few nodes (a kernel built for
  # one node writes one digit, and libnuma then overruns its own buffers on
  # a tenth node). A kernel for large machines writes 1024 bits.
  local words="" i
  for ((i = 0; i < 31; i++)); do words+="00000000,"; done
  printf '%s%08x\t0-%d\n' "$words" $(((1 << BIG_NODES) - 1)) $((BIG_NODES - 1)) >"$dir/.mems_allowed"
  : >"$dir/.fake_machine"
}
