# Lays a fake machine in a directory and runs commands on it: sourced by the
# end-to-end scripts, which run the real mivo binary against it.
#
# The fake machine: online nodes 0,2,3,4 (node 1 offline, between online ones);
# node 0 holds processor 0 (no `online` file), node 2 processor 1; processor 2
# is offline although node 2's cpulist names it; node 3 is memory-only with
# node 0 nearest; node 4 is memory-only, equally far from nodes 0 and 2.
# Processors 0 and 1 are the host's real ones, so pinning to them works.
# An SRAT table, a boot log mapping its proximity domains to those nodes, and
# register-device files for processors 0 and 1 complete it; an empty /run
# keeps mivo's prefetcher records (run/mivo) inside DIR.
#
#   require_staging                 exit 77 with a reason unless it can run
#   make_staging_dir VAR            a temp dir in VAR, removed when the shell exits
#   stage_fake_machine DIR [--no-msr] [--msr-value HEX] [--msr-register REG]...
#                      [--cpus "CPU:NODE:CORE ..."] [--hmat] [--caches SIZE]
#                                   --msr-register (repeatable) limits where the
#                                   value is placed; default all three registers.
#                                   --cpus replaces the processors: 0, 1, ... in
#                                   order, each on node 0 or 2 with its core id;
#                                   use only processors the host has
#                                   --hmat publishes firmware figures (see
#                                   _stage_hmat); --caches gives processors 0
#                                   and 1 a shared last-level cache of SIZE
#                                   (sysfs form, e.g. 32768K)
#   run_in_fake_machine DIR CMD...  CMD in a private mount namespace; its status
#   require_staged_path DIR PATH WHAT
#                                   exit 77 with a reason unless PATH (one of
#                                   STAGED_PATHS) is shown in DIR's machine
#   fake_msr_value DIR CPU REG      the 8-byte value at REG of CPU's register file
#   fake_msr_records DIR            the prefetcher records mivo keeps, one a line
#
# staging_big.sh, sourced after this file, lays a machine of 256 processors
# and ten nodes instead (stage_big_machine DIR).

STAGING_FIXTURE="$(cd "$(dirname "${BASH_SOURCE[0]}")/../testdata/four_nodes_memory_only" && pwd)"
# Real paths the fake machine replaces; DIR mirrors them (DIR/sys/devices/...).
# /run comes last: it holds mivo's prefetcher records (DIR/run/mivo), and
# mount keeps its own notes under /run while the others are mounted.
STAGED_PATHS=(/sys/devices/system/node /sys/devices/system/cpu /sys/firmware/acpi/tables
              /var/log /dev/cpu /run)
# The host's weighted-interleave weights are not the fake machine's: where the
# kernel publishes them, the fake machine shows none (an empty directory).
if [[ -d /sys/kernel/mm/mempolicy ]]; then
  STAGED_PATHS=("${STAGED_PATHS[@]:0:5}" /sys/kernel/mm/mempolicy /run)
fi
STAGED_CPUS=(0 1)
STAGED_MSR_REGISTERS=(0x1A0 0x1A4 0xC0000108)
# Registers 0x1A0 and 0x1A4 overlap by four bytes in a regular file, so the
# value that sits at both must have equal 32-bit halves.
STAGED_MSR_DEFAULT=0x00c0ffee00c0ffee

_staging_dirs=()

staging_cleanup() {
  local d
  for d in "${_staging_dirs[@]}"; do rm -rf -- "$d"; done
  _staging_dirs=()
}

make_staging_dir() {
  local _staging_new
  _staging_new=$(mktemp -d "${TMPDIR:-/tmp}/mivo-e2e.XXXXXX") || return 1
  _staging_dirs+=("$_staging_new")
  trap staging_cleanup EXIT
  printf -v "$1" '%s' "$_staging_new"
}

require_staging() {
  if [[ $(id -u) != 0 ]]; then
    echo "skipped: staging a fake machine needs root (bind mounts)"
    exit 77
  fi
  if ! command -v unshare >/dev/null || ! command -v mount >/dev/null; then
    echo "skipped: unshare and mount (util-linux) are needed"
    exit 77
  fi
  local probe
  probe=$(mktemp -d) || { echo "skipped: mktemp -d failed"; exit 77; }
  # The same kind of bind mount the staging does, over a real sysfs path.
  if ! unshare --mount --propagation private \
      mount --bind "$probe" /sys/devices/system/node >/dev/null 2>&1; then
    rmdir "$probe"
    echo "skipped: cannot bind-mount in a private mount namespace here"
    exit 77
  fi
  rmdir "$probe"
}

# Skips (status 77) a test whose document check needs Debian's python3-jsonschema.
require_jsonschema() {
  /usr/bin/python3 -c 'import jsonschema' 2>/dev/null && return
  echo "skipped: python3-jsonschema is missing (scripts/deps.sh installs it)"
  exit 77
}

# Ends a test as failed; a test that must also stop what it started
# defines its own after sourcing this file.
fail() {
  echo "FAIL: $*"
  exit 1
}

# Writes VALUE as SIZE little-endian bytes (no subshells: staging stays fast).
_le() {
  local value=$(($1)) size=$2 out="" byte i
  for ((i = 0; i < size; i++)); do
    printf -v byte '\\x%02x' $(((value >> (8 * i)) & 0xff))
    out+=$byte
  done
  printf "$out"
}

# One memory-affinity subtable (40 bytes): pxm base length, enabled.
_srat_memory() {
  printf '\x01\x28'; _le "$1" 4; printf '\x00\x00'
  _le "$2" 8; _le "$3" 8
  printf '\x00\x00\x00\x00'; printf '\x01\x00\x00\x00'; printf '\x00%.0s' {1..8}
}

# Processor 0 in domain 0 (type 0, 16 bytes).
_srat_processor() {
  printf '\x00\x10\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
}

# A subtable type the reader does not know (7, 20 bytes).
_srat_unknown() {
  printf '\x07\x14'; printf '\x00%.0s' {1..18}
}

_stage_srat() {
  local file=$1 body
  body=$(mktemp)
  {
    _srat_processor
    _srat_memory 0 0x0 0xa0000            # base 0: not listed
    _srat_memory 0 0x100000 0x7ff00000
    _srat_unknown
    _srat_memory 1 0x100000000 0x80000000
    _srat_memory 2 0x180000000 0x40000000
    _srat_memory 3 0x1c0000000 0x40000000
    _srat_memory 4 0x200000000 0x10000000  # not in the boot log: node -1
  } >"$body"
  _srat_table "$file" MIVOFKFAKEMACH "$body"
  rm -f "$body"
}

# An SRAT table in FILE: the header with the 14-byte OEM ids given, then the
# subtables in BODY.
_srat_table() {
  local file=$1 oem=$2 body=$3 length sum
  length=$((48 + $(stat -c %s "$body")))
  {
    printf 'SRAT'; _le "$length" 4; printf '\x03\x00'
    printf '%s' "$oem"; _le 1 4; printf 'MIVO'; _le 1 4
    _le 1 4; printf '\x00%.0s' {1..8}
    cat "$body"
  } >"$file"
  # ACPI tables sum to zero over all bytes; byte 9 is the checksum.
  sum=$(od -An -v -tu1 "$file" | tr -s ' \n' '\n' | awk '{s += $1} END {print s % 256}')
  _le $(((256 - sum) % 256)) 1 |
    dd of="$file" bs=1 seek=9 conv=notrunc status=none
}

_stage_boot_log() {
  cat >"$1" <<'EOF'
[    0.000000] Linux version 6.1.0 (fake machine for mivo tests)
[    0.004949] SRAT: PXM 0 -> APIC 0x00 -> Node 0
[    0.004950] SRAT: PXM 1 -> APIC 0x01 -> Node 2
[    0.004953] ACPI: SRAT: Node 0 PXM 0 [mem 0x00000000-0x0009ffff]
[    0.004954] ACPI: SRAT: Node 0 PXM 0 [mem 0x00100000-0x7fffffff]
[    0.004955] ACPI: SRAT: Node 2 PXM 1 [mem 0x100000000-0x17fffffff]
[    0.004956] ACPI: SRAT: Node 3 PXM 2 [mem 0x180000000-0x1bfffffff]
[    0.004957] ACPI: SRAT: Node 4 PXM 3 [mem 0x1c0000000-0x1ffffffff]
[    0.004960] NUMA: Initialized distance table, cnt=4
EOF
}

# Firmware figures as the kernel publishes an HMAT: node 0 states 1 ns and
# 200000 MB/s for its own processors (figures no measurement can reach, so a
# latency warning is certain and a bandwidth one never comes), memory-only
# node 3 states 240 ns / 20000 MB/s from node 0 (class 1) and from node 2
# (class 0, a device there), node 4 only malformed figures.
_stage_hmat() {
  _hmat_rows "$1" 0:0:0:1:1:200000:100000 3:0:2:200:210:30000:20000 3:1:0:240:250:20000:15000 \
    4:0:0:abc:-5:1e3:99999999999999
}

# HMAT figures under NODES, one row "NODE:CLASS:INITIATOR:READ_LAT:WRITE_LAT:READ_BW:WRITE_BW"
# an argument.
_hmat_rows() {
  local nodes=$1 row node class initiator rl wl rb wb dir
  shift
  for row in "$@"; do
    IFS=: read -r node class initiator rl wl rb wb <<<"$row"
    dir=$nodes/node$node/access$class/initiators
    mkdir -p "$dir"
    ln -s "../../../node$initiator" "$dir/node$initiator"
    echo "$rl" >"$dir/read_latency"
    echo "$wl" >"$dir/write_latency"
    echo "$rb" >"$dir/read_bandwidth"
    echo "$wb" >"$dir/write_bandwidth"
  done
}

# Processors 0 and 1: a private 32 KiB level-1 data cache and a shared
# last-level cache of SIZE.
_stage_caches() {
  local cpus=$1 size=$2 cpu dir
  for cpu in "${STAGED_CPUS[@]}"; do
    dir=$cpus/cpu$cpu/cache
    mkdir -p "$dir/index0" "$dir/index3"
    echo 1 >"$dir/index0/level"
    echo Data >"$dir/index0/type"
    echo 32K >"$dir/index0/size"
    echo "$cpu" >"$dir/index0/shared_cpu_list"
    echo 3 >"$dir/index3/level"
    echo Unified >"$dir/index3/type"
    echo "$size" >"$dir/index3/size"
    echo 0-1 >"$dir/index3/shared_cpu_list"
  done
}

# A sparse file per processor holding VALUE at each register number given.
_stage_msr() {
  local dir=$1 value=$2 cpu reg
  shift 2
  local low=$((value & 0xffffffff)) high=$(((value >> 32) & 0xffffffff)) r near=0
  for r in "$@"; do (((r) == 0x1A0 || (r) == 0x1A4)) && ((near++)); done
  if ((near == 2 && low != high)); then
    echo "stage_fake_machine: registers 0x1A0 and 0x1A4 overlap in a file;" \
      "$value needs equal 32-bit halves (or choose one with --msr-register)" >&2
    return 2
  fi
  for cpu in "${STAGED_CPUS[@]}"; do
    : >"$dir/dev/cpu/$cpu/msr"
    for reg in "$@"; do
      _le "$value" 8 |
        dd of="$dir/dev/cpu/$cpu/msr" bs=1 seek=$((reg)) conv=notrunc status=none
    done
  done
}

# Replaces the fixture's processors under SYS by "CPU:NODE:CORE" entries.
_stage_processors() {
  local sys=$1 layout=$2 entry cpu node core count=0 nodes=() node
  local -A lists=() masks=()
  rm -rf "$sys"/cpu/cpu[0-9]*
  for entry in $layout; do
    IFS=: read -r cpu node core <<<"$entry"
    if [[ $cpu != "$count" || ! $node =~ ^[02]$ || ! $core =~ ^[0-9]+$ ]]; then
      echo "stage_fake_machine: --cpus entry '$entry': processors 0, 1, ... in order," \
        "on node 0 or 2" >&2
      return 2
    fi
    mkdir -p "$sys/cpu/cpu$cpu/topology"
    echo "$core" >"$sys/cpu/cpu$cpu/topology/core_id"
    ((cpu == 0)) || echo 1 >"$sys/cpu/cpu$cpu/online"
    lists[$node]+=${lists[$node]:+,}$cpu
    masks[$node]=$((${masks[$node]:-0} | 1 << cpu))
    count=$((count + 1))
  done
  for node in 0 2; do
    echo "${lists[$node]:-}" >"$sys/node/node$node/cpulist"
    printf '%08x\n' "${masks[$node]:-0}" >"$sys/node/node$node/cpumap"
    [[ -n ${lists[$node]:-} ]] && nodes+=("$node")
  done
  local IFS=,
  echo "${nodes[*]}" >"$sys/node/has_cpu"
  local all=0
  ((count > 1)) && all=0-$((count - 1))
  for entry in online present possible; do echo "$all" >"$sys/cpu/$entry"; done
  echo >"$sys/cpu/offline"
}

stage_fake_machine() {
  local dir=${1:-} msr=1 value=$STAGED_MSR_DEFAULT registers=() cpus="" hmat=0 caches=""
  # An empty or missing directory would stage the fake files over the real system.
  if [[ -z $dir || ! -d $dir || $(cd "$dir" && pwd) == / ]]; then
    echo "stage_fake_machine: '$dir' is not a scratch directory" >&2
    return 2
  fi
  shift
  while (($#)); do
    case $1 in
      --no-msr) msr=0 ;;
      --msr-value) value=$2; shift ;;
      --msr-register) registers+=("$2"); shift ;;
      --cpus) cpus=$2; shift ;;
      --hmat) hmat=1 ;;
      --caches) caches=$2; shift ;;
      *) echo "stage_fake_machine: unknown option $1" >&2; return 2 ;;
    esac
    shift
  done
  local p
  for p in "${STAGED_PATHS[@]}"; do mkdir -p "$dir$p"; done
  cp -R "$STAGING_FIXTURE/sys/devices/system/node/." "$dir/sys/devices/system/node/"
  cp -R "$STAGING_FIXTURE/sys/devices/system/cpu/." "$dir/sys/devices/system/cpu/"
  if [[ -n $cpus ]]; then _stage_processors "$dir/sys/devices/system" "$cpus" || return; fi
  ((hmat)) && _stage_hmat "$dir/sys/devices/system/node"
  [[ -z $caches ]] || _stage_caches "$dir/sys/devices/system/cpu" "$caches"
  _stage_srat "$dir/sys/firmware/acpi/tables/SRAT"
  _stage_boot_log "$dir/var/log/dmesg"
  # Without register files the processor dirs still exist, so a host's
  # real register device is never reached.
  local cpu
  for cpu in "${STAGED_CPUS[@]}"; do mkdir -p "$dir/dev/cpu/$cpu"; done
  ((${#registers[@]})) || registers=("${STAGED_MSR_REGISTERS[@]}")
  if ((msr)); then _stage_msr "$dir" "$value" "${registers[@]}" || return; fi
  _plan_mount_targets "$dir" || return
  : >"$dir/.fake_machine"
}

# A path the host lacks is created inside the namespace where that changes
# nothing outside it: on a scratch tmpfs over its nearest existing ancestor
# in /sys/firmware, which mivo reads only for the SRAT table, and /dev/cpu
# (absent without a register or cpuid driver) in an overlay of /dev whose
# upper layer lies in DIR, so every real device stays reachable. Any other
# missing path, or /dev/cpu where the kernel has no overlay file system (or
# STAGING_NO_OVERLAY is set), is not shown, with the reason on standard
# error. DIR/.mount_plan lists "bind P", "tmpfs A P" or "overlay A P".
_plan_mount_targets() {
  local dir=$1 p ancestor
  : >"$dir/.mount_plan"
  for p in "${STAGED_PATHS[@]}"; do
    if [[ -d $p ]]; then
      echo "bind $p" >>"$dir/.mount_plan"
      continue
    fi
    ancestor=$p
    while [[ ! -d $ancestor ]]; do ancestor=$(dirname "$ancestor"); done
    if [[ $ancestor == /sys/firmware || $ancestor == /sys/firmware/* ]]; then
      echo "staging: $p is absent here; shown on a scratch tmpfs over $ancestor" >&2
      echo "tmpfs $ancestor $p" >>"$dir/.mount_plan"
    elif [[ $p == /dev/cpu && -z ${STAGING_NO_OVERLAY:-} ]] &&
        grep -qw overlay /proc/filesystems; then
      echo "staging: $p is absent here; shown in an overlay of /dev" >&2
      echo "overlay /dev $p" >>"$dir/.mount_plan"
    else
      echo "staging: $p is absent here and cannot be made without changing the host;" \
        "the fake machine does not show it" >&2
    fi
  done
}

require_staged_path() {
  local dir=$1 path=$2 what=$3
  if ! grep -qE "^(bind|tmpfs [^ ]+|overlay [^ ]+) $path\$" "$dir/.mount_plan"; then
    echo "skipped: $path is absent on this machine, so the fake machine cannot show $what"
    exit 77
  fi
}

run_in_fake_machine() {
  local dir=$1
  shift
  if [[ ! -f $dir/.fake_machine ]]; then
    echo "run_in_fake_machine: $dir is not a staged machine" >&2
    return 2
  fi
  # The mounts live only in the new namespace and vanish with its last process.
  unshare --mount --propagation private bash -c '
    dir=$1
    shift
    while read -r kind a b; do
      if [[ $kind == tmpfs ]]; then
        mount -t tmpfs mivo-staging "$a" && mkdir -p "$b" ||
          { echo "run_in_fake_machine: cannot make $b" >&2; exit 125; }
        a=$b
      elif [[ $kind == overlay ]]; then
        # The mounts below A (pts, shm, ...) would be hidden under the
        # overlay: they are moved aside and back on top of it.
        layers=$dir/.overlay$(echo "$a" | tr / _)
        mkdir -p "$layers/upper" "$layers/work" "$layers/moved"
        top=$(awk -v a="$a" "\$5 == a {id = \$1} END {print id}" /proc/self/mountinfo)
        subs=$(awk -v top="$top" "\$2 == top {print \$5}" /proc/self/mountinfo | sort -u)
        for sub in $subs; do
          aside=$layers/moved/${sub##*/}
          if [[ -d $sub ]]; then mkdir -p "$aside"; else : >"$aside"; fi
          mount --move "$sub" "$aside" ||
            { echo "run_in_fake_machine: cannot move $sub" >&2; exit 125; }
        done
        mount -t overlay mivo-staging -o "lowerdir=$a,upperdir=$layers/upper,workdir=$layers/work" "$a" &&
          mkdir -p "$b" || { echo "run_in_fake_machine: cannot make $b" >&2; exit 125; }
        for sub in $subs; do
          mount --move "$layers/moved/${sub##*/}" "$sub" ||
            { echo "run_in_fake_machine: cannot put back $sub" >&2; exit 125; }
        done
        a=$b
      fi
      mount --bind "$dir$a" "$a" || { echo "run_in_fake_machine: cannot mount $a" >&2; exit 125; }
    done <"$dir/.mount_plan"
    # A machine of more nodes than the host shows its own memory nodes in
    # the status that libnuma reads; the command below keeps this pid.
    if [[ -f $dir/.mems_allowed ]]; then
      IFS=$'"'"'\t'"'"' read -r mask list <"$dir/.mems_allowed"
      sed -e "s/^Mems_allowed:.*/Mems_allowed:\t$mask/" \
          -e "s/^Mems_allowed_list:.*/Mems_allowed_list:\t$list/" /proc/$$/status >"$dir/.status" &&
        mount --bind "$dir/.status" /proc/$$/status ||
        { echo "run_in_fake_machine: cannot show the memory nodes" >&2; exit 125; }
    fi
    exec "$@"' run_in_fake_machine "$dir" "$@"
}

fake_msr_value() {
  local file=$1/dev/cpu/$2/msr
  echo "0x$(od -An -tx8 -j $(($3)) -N8 "$file" | tr -d ' ')"
}

fake_msr_records() {
  [[ -d $1/run/mivo ]] || return 0
  # runs/ is the registry of running measurements, not a prefetcher record.
  ls -A "$1/run/mivo" | grep -vx runs || true
}
