# Host side of the guest runs, sourced by run_guest.sh and the vm tests:
# packages, the guest kernel, the initramfs, the NUMA topologies, one boot
# running a list of mivo command lines, and the checks the tests share.
#
# Results of a boot land in OUT/: OUT/N/{args,stdout,stderr,samples,files,status,timeout}
# for the N-th command line (and OUT/N/NAME.json for each document it wrote
# into its working directory), OUT/dmesg (the guest's kernel log at power-off),
# OUT/msr (the register driver: loaded, skipped or failed), OUT/console.log
# (the serial console) and OUT/result.log (the raw report).

VM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
VM_REPO=$(cd "$VM_DIR/../.." && pwd)
VM_CACHE=${MIVO_VM_CACHE:-$VM_DIR/cache}

vm_skip() {
  echo "skipped: $*"
  exit 77
}

# Installs the emulator, a static busybox and cpio when missing.
vm_packages() {
  bash "$VM_REPO/scripts/deps.sh" qemu-system-x86 busybox-static cpio ||
    vm_skip "the packages qemu-system-x86, busybox-static and cpio cannot be installed"
  command -v qemu-system-x86_64 >/dev/null || vm_skip "qemu-system-x86_64 is not available"
  if ldd /bin/busybox >/dev/null 2>&1; then
    vm_skip "/bin/busybox is not the static build (busybox-static)"
  fi
}

# The kernel package that linux-image-amd64 currently points at.
vm_kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ && !found { print $2; found = 1 }'
}

# Writes the module decompressed (Debian may ship .ko.xz or .ko.zst).
vm_decompress_module() {
  case $1 in
    *.xz) bash "$VM_REPO/scripts/deps.sh" xz-utils >/dev/null && xz -dc "$1" ;;
    *.zst) bash "$VM_REPO/scripts/deps.sh" zstd >/dev/null && zstd -qdc "$1" ;;
    *.gz) gzip -dc "$1" ;;
    *) cat "$1" ;;
  esac >"$2"
}

# vm_unpack_kernel VMLINUZ VMLINUX: the emulated processor spends about five
# seconds of every boot decompressing the kernel; the host does it once. The
# result is used only when it is an ELF image with the PVH entry note (Xen
# note type 0x12), which QEMU boots directly.
vm_unpack_kernel() {
  local zimage=$1 out=$2 magic tool offset
  for magic in 'xz:\xfd7zXZ\x00' 'zstd:\x28\xb5\x2f\xfd' 'gzip:\x1f\x8b\x08'; do
    tool=${magic%%:*}
    offset=$(LC_ALL=C grep -obUaP "${magic#*:}" "$zimage" | awk -F: 'NR == 1 { print $1 }')
    [[ -n $offset ]] || continue
    case $tool in
      xz) bash "$VM_REPO/scripts/deps.sh" xz-utils >/dev/null 2>&1 && set -- xz -dc --single-stream ;;
      zstd) bash "$VM_REPO/scripts/deps.sh" zstd >/dev/null 2>&1 && set -- zstd -qdc ;;
      gzip) set -- gzip -dc ;;
    esac
    # The decompressor stops at the end of its stream, so tail may see a broken pipe.
    tail -c +"$((offset + 1))" "$zimage" | "$@" >"$out" 2>/dev/null || true
    if [[ $(head -c 4 "$out" | od -An -c | tr -d ' ') == 177ELF ]] &&
      [[ $(readelf -n "$out" 2>/dev/null) =~ Xen[[:print:][:blank:]]*\(0x00000012\) ]]; then
      return 0
    fi
  done
  rm -f "$out"
  return 1
}

# The persistent-memory stack and a file system that maps it directly, in
# load order (the kernel package resolves no dependencies in the guest).
VM_PMEM_MODULES=(libnvdimm nd_btt nd_pmem nfit dax_pmem device_dax crc16 crc32c_generic mbcache
                 jbd2 ext4)

# Downloads the Debian kernel package once into the cache and keeps only
# vmlinuz, msr.ko and the modules of VM_PMEM_MODULES (in pmem/, with their
# order in pmem/order) from it; nothing is installed on the host.
# Sets VM_KERNEL, VM_MSR_KO and VM_PMEM_DIR.
vm_kernel() {
  mkdir -p "$VM_CACHE"
  local lock pkg dir tmp ko
  exec {lock}>"$VM_CACHE/.lock"
  flock "$lock"
  pkg=$(vm_kernel_package)
  if [[ -z $pkg ]]; then
    apt-get update -qq >/dev/null 2>&1
    pkg=$(vm_kernel_package)
  fi
  if [[ -z $pkg ]]; then # offline: a kernel fetched earlier still serves
    pkg=$(find "$VM_CACHE" -mindepth 1 -maxdepth 1 -name 'linux-image-*' -printf '%f\n' |
      sort -V | tail -n 1)
  fi
  [[ -n $pkg ]] || vm_skip "the kernel package behind linux-image-amd64 cannot be resolved"
  dir=$VM_CACHE/$pkg
  if [[ ! -s $dir/vmlinuz || ! -s $dir/msr.ko || ! -s $dir/pmem/order ]]; then
    tmp=$(mktemp -d "$VM_CACHE/download.XXXXXX")
    if ! (cd "$tmp" && apt-get -qq -o APT::Sandbox::User=root download "$pkg" >/dev/null 2>&1); then
      rm -rf "$tmp"
      vm_skip "apt-get download $pkg failed"
    fi
    mkdir -p "$tmp/root"
    local -a patterns=("${VM_PMEM_MODULES[@]/#/*/}")
    dpkg-deb --fsys-tarfile "$tmp"/*.deb |
      tar -x -C "$tmp/root" --wildcards '*boot/vmlinuz-*' '*/kernel/arch/x86/kernel/msr.ko*' \
        "${patterns[@]/%/.ko*}"
    ko=$(find "$tmp/root" -name 'msr.ko*' -print -quit)
    if [[ -z $ko ]] || ! ls "$tmp"/root/boot/vmlinuz-* >/dev/null 2>&1; then
      rm -rf "$tmp"
      vm_skip "$pkg holds no vmlinuz or msr.ko"
    fi
    mkdir -p "$dir"
    vm_decompress_module "$ko" "$dir/msr.ko"
    mkdir -p "$dir/pmem"
    local name
    for name in "${VM_PMEM_MODULES[@]}"; do
      ko=$(find "$tmp/root" -name "$name.ko*" -print -quit)
      [[ -n $ko ]] && vm_decompress_module "$ko" "$dir/pmem/$name.ko" && echo "$name"
    done >"$dir/pmem/order"
    cp "$tmp"/root/boot/vmlinuz-* "$dir/vmlinuz"
    rm -rf "$tmp"
    vm_unpack_kernel "$dir/vmlinuz" "$dir/vmlinux" || true
    # Kernels that linux-image-amd64 no longer points at only take space.
    find "$VM_CACHE" -mindepth 1 -maxdepth 1 -name 'linux-image-*' ! -name "$pkg" -exec rm -rf {} +
  fi
  exec {lock}>&-
  VM_KERNEL=$dir/vmlinuz
  [[ -s $dir/vmlinux ]] && VM_KERNEL=$dir/vmlinux
  VM_MSR_KO=$dir/msr.ko
  VM_PMEM_DIR=$dir/pmem
}

# vm_copy_libs ROOT PROGRAM: every shared library PROGRAM loads.
vm_copy_libs() {
  local root=$1 program=$2 lib
  for lib in $(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}

# vm_initramfs MIVO CMDFILE CPIO: busybox, the init, mivo with every shared
# library it loads (sanitizer runtimes included) and the command list; with
# VM_PMEM=1 also the persistent-memory modules, ndctl and mkfs.ext4.
vm_initramfs() {
  local mivo=$1 cmds=$2 cpio=$3 root program
  root=$(mktemp -d)
  mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,run,etc,lib/modules,var/log}
  cp /bin/busybox "$root/bin/busybox"
  cp "$VM_DIR/init" "$root/init"
  chmod 755 "$root/init"
  cp "$mivo" "$root/bin/mivo"
  vm_copy_libs "$root" "$mivo"
  cp "$VM_MSR_KO" "$root/lib/modules/msr.ko"
  cp "$cmds" "$root/etc/mivo_cmds"
  if [[ ${VM_PMEM:-0} == 1 ]]; then
    cp -r "$VM_PMEM_DIR" "$root/lib/modules/pmem"
    for program in /usr/bin/ndctl /sbin/mkfs.ext4; do
      cp -L "$program" "$root$program"
      vm_copy_libs "$root" "$program"
    done
  fi
  (cd "$root" && find . | cpio -o -H newc --quiet) >"$cpio"
  rm -rf "$root"
}

# vm_guest_mivo MIVO: sets VM_MIVO, the binary the guest runs. Under
# emulation the sanitizer runtime makes every clock read about twice as
# slow, and each accepted command line makes 200 million of them in its clock
# test, so a sanitized MIVO is rebuilt without sanitizers (-O2, as shipped)
# next to it. MIVO_VM_SANITIZED=1 runs MIVO itself.
vm_guest_mivo() {
  local mivo=$1 dir lock
  if [[ ${MIVO_VM_SANITIZED:-0} == 1 || $(ldd "$mivo" 2>/dev/null) != *libasan* ]]; then
    VM_MIVO=$mivo
    return 0
  fi
  dir=$(cd "$(dirname "$mivo")" && pwd)/vm-release
  mkdir -p "$dir"
  exec {lock}>"$dir/.lock"
  flock "$lock"
  if ! { cmake -S "$VM_REPO" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build "$dir" -j2 --target mivo >/dev/null; }; then
    echo "building mivo without sanitizers in $dir failed" >&2
    return 1
  fi
  exec {lock}>&-
  VM_MIVO=$dir/mivo
}

# QEMU options of a topology: 4 processors as 2 sockets x 2 cores (twonode:
# 2 sockets x 1 core x 2 threads), 3 GiB.
#   memonly: node 0 (cpus 0-1, 1.25 GiB), node 1 (cpus 2-3, 1.25 GiB), node 2
#            memory-only (512 MiB) whose unique nearest node is 0; node 2 is
#            small because mivo sizes some buffers from its free memory, and
#            the emulated processors fill and walk memory slowly
#   tie:     as memonly, node 2 equidistant from nodes 0 and 1
#   twonode: nodes 0 and 1 only, each one package of one core with two
#            threads, so that processors 0-1 and 2-3 are SMT siblings
#   pmem:    one node (2 processors, 2 GiB) and two emulated NVDIMMs of
#            256 MiB on it, backed by sparse files in OUT, for a device-DAX
#            namespace and a DAX file system (the boot sets VM_PMEM=1)
#   hmat:    as memonly, with an ACPI HMAT: node 2's initiator is node 0;
#            stated access latency/bandwidth 10 ns/20000 MB/s locally,
#            21 ns/10000 MB/s between nodes 0 and 1, 30 ns/5000 MB/s from
#            node 0 to node 2 (QEMU takes latencies in ns, bandwidths in B/s)
#   wide:    16 processors as 2 packages x 2 dies x 2 cores x 2 threads, so
#            that every kind of pair exists; node 0 (package 0, cpus 0-7,
#            1 GiB), node 1 (package 1, cpus 8-15, 1 GiB), memory-only nodes
#            2 (initiator 0) and 3 (initiator 1) of 512 MiB each, with an HMAT
#            stating 10 ns/20000 MB/s locally, 21 ns/10000 MB/s between nodes
#            0 and 1, 30 ns/5000 MB/s from each memory-only node's initiator
#            and 40 ns/4000 MB/s from the other processor node
# shellcheck disable=SC2054 # QEMU's options hold commas
vm_topology() {
  local -a opts=(-smp 4,sockets=2,cores=2,threads=1 -m 3G)
  local d02 d12
  case $1 in
    memonly | tie)
      if [[ $1 == memonly ]]; then d02=17 d12=28; else d02=24 d12=24; fi
      opts+=(-object memory-backend-ram,id=m0,size=1280M -numa node,nodeid=0,cpus=0-1,memdev=m0
        -object memory-backend-ram,id=m1,size=1280M -numa node,nodeid=1,cpus=2-3,memdev=m1
        -object memory-backend-ram,id=m2,size=512M -numa node,nodeid=2,memdev=m2
        -numa dist,src=0,dst=1,val=21 -numa dist,src=0,dst=2,val="$d02"
        -numa dist,src=1,dst=2,val="$d12")
      ;;
    hmat)
      opts=(-machine hmat=on "${opts[@]}"
        -object memory-backend-ram,id=m0,size=1280M -numa node,nodeid=0,cpus=0-1,memdev=m0
        -object memory-backend-ram,id=m1,size=1280M -numa node,nodeid=1,cpus=2-3,memdev=m1
        -object memory-backend-ram,id=m2,size=512M -numa node,nodeid=2,memdev=m2,initiator=0
        -numa dist,src=0,dst=1,val=21 -numa dist,src=0,dst=2,val=17 -numa dist,src=1,dst=2,val=28)
      local pair i t lat bw
      for pair in 0:0:10:20000 1:1:10:20000 0:1:21:10000 1:0:21:10000 0:2:30:5000 1:2:40:4000; do
        IFS=: read -r i t lat bw <<<"$pair"
        opts+=(-numa "hmat-lb,initiator=$i,target=$t,hierarchy=memory,data-type=access-latency,latency=$lat"
          -numa "hmat-lb,initiator=$i,target=$t,hierarchy=memory,data-type=access-bandwidth,bandwidth=${bw}M")
      done
      ;;
    wide)
      opts=(-machine hmat=on -smp 16,sockets=2,dies=2,cores=2,threads=2 -m 3G
        -object memory-backend-ram,id=m0,size=1G -numa node,nodeid=0,cpus=0-7,memdev=m0
        -object memory-backend-ram,id=m1,size=1G -numa node,nodeid=1,cpus=8-15,memdev=m1
        -object memory-backend-ram,id=m2,size=512M -numa node,nodeid=2,memdev=m2,initiator=0
        -object memory-backend-ram,id=m3,size=512M -numa node,nodeid=3,memdev=m3,initiator=1
        -numa dist,src=0,dst=1,val=21 -numa dist,src=0,dst=2,val=17 -numa dist,src=1,dst=2,val=28
        -numa dist,src=0,dst=3,val=28 -numa dist,src=1,dst=3,val=17 -numa dist,src=2,dst=3,val=28)
      local pair i t lat bw
      for pair in 0:0:10:20000 1:1:10:20000 0:1:21:10000 1:0:21:10000 0:2:30:5000 1:2:40:4000 \
        0:3:40:4000 1:3:30:5000; do
        IFS=: read -r i t lat bw <<<"$pair"
        opts+=(-numa "hmat-lb,initiator=$i,target=$t,hierarchy=memory,data-type=access-latency,latency=$lat"
          -numa "hmat-lb,initiator=$i,target=$t,hierarchy=memory,data-type=access-bandwidth,bandwidth=${bw}M")
      done
      ;;
    twonode)
      opts=(-smp 4,sockets=2,cores=1,threads=2 -m 3G
        -object memory-backend-ram,id=m0,size=1536M -numa node,nodeid=0,cpus=0-1,memdev=m0
        -object memory-backend-ram,id=m1,size=1536M -numa node,nodeid=1,cpus=2-3,memdev=m1
        -numa dist,src=0,dst=1,val=21)
      ;;
    pmem)
      opts=(-machine nvdimm=on -smp 2,sockets=1,cores=2,threads=1 -m 2G,slots=2,maxmem=3G
        -object memory-backend-ram,id=m0,size=2G -numa node,nodeid=0,cpus=0-1,memdev=m0)
      local i
      for i in 0 1; do
        opts+=(-object "memory-backend-file,id=nv$i,share=on,mem-path=${out:?}/nvdimm$i.img,size=256M"
          -device "nvdimm,id=nvdimm$i,memdev=nv$i,node=0")
      done
      ;;
    *)
      echo "unknown topology: $1 (memonly, tie, twonode, hmat, pmem, wide)" >&2
      return 2
      ;;
  esac
  printf '%s\n' "${opts[@]}"
}

# Splits the raw report into OUT/N/... and OUT/dmesg.
vm_split() {
  local out=$1
  tr -d '\r' <"$out/result.log" | awk -v out="$out" '
    function open_section(path) {
      if (file != "") close(file)
      file = path
      if (file != "") printf "" > file
    }
    /^===BEGIN [0-9]+===$/ { n = $2; sub(/===$/, "", n); dir = out "/" n
                             system("mkdir -p \"" dir "\""); open_section(""); file = ""; next }
    /^===(ARGS|STDOUT|STDERR|SAMPLES|FILES)===$/ { s = tolower($0); gsub(/=/, "", s)
                                             open_section(dir "/" s); next }
    /^===DOC [A-Za-z0-9_.-]+===$/ { name = $2; sub(/===$/, "", name); open_section(dir "/" name); next }
    /^===TIMEOUT [0-9]+ s===$/ { open_section(dir "/timeout"); print > file; open_section(""); next }
    /^===STATUS [0-9]+===$/ { st = $2; sub(/===$/, "", st); open_section(dir "/status")
                              print st > file; open_section(""); file = ""; next }
    /^===END [0-9]+===$/ { if (file != "") close(file); file = ""; next }
    /^===MSR [a-z]+===$/ { st = $2; sub(/===$/, "", st); print st > (out "/msr"); next }
    /^===DMESG===$/ { open_section(out "/dmesg"); next }
    /^===POWEROFF===$/ { if (file != "") close(file); file = ""; print "" > (out "/poweroff"); next }
    file != "" { print > file }'
}

# vm_boot TOPOLOGY OUT CMDFILE [KERNEL-ARGS...]: boots the guest once and runs
# every line of CMDFILE in it. MIVO names the binary (default: build-test/mivo;
# see vm_guest_mivo).
# VM_CMD_TIMEOUT bounds each command line in the guest (seconds); a command
# line cut short leaves OUT/N/timeout.
vm_boot() {
  local topo=$1 out=$2 cmds=$3
  shift 3
  local mivo=${MIVO:-$VM_REPO/build-test/mivo}
  local per=${VM_CMD_TIMEOUT:-300} count total start
  [[ -x $mivo ]] || { echo "mivo binary not found: $mivo" >&2; return 2; }
  local -a topo_opts
  mapfile -t topo_opts < <(vm_topology "$topo") || return 2
  vm_packages
  if [[ $topo == pmem ]]; then
    bash "$VM_REPO/scripts/deps.sh" ndctl e2fsprogs >/dev/null ||
      vm_skip "the packages ndctl and e2fsprogs cannot be installed"
    local VM_PMEM=1
  fi
  vm_kernel
  vm_guest_mivo "$mivo" || return 1
  mkdir -p "$out"
  rm -rf "${out:?}"/[0-9]* "$out"/{dmesg,msr,poweroff,console.log,result.log}
  vm_initramfs "$VM_MIVO" "$cmds" "$out/initramfs.cpio"
  count=$(grep -c . "$cmds")
  total=$((60 + count * (per + 15)))
  start=$EPOCHREALTIME
  # tsc=reliable: the emulated time-stamp counter drifts against the HPET
  # whenever the host is busy; the kernel's watchdog would then switch the
  # clock source to the HPET, and every clock read of mivo's clock test
  # would become a system call reading an emulated device.
  timeout --kill-after=10 "$total" qemu-system-x86_64 \
    -machine pc,accel=tcg -cpu max,vendor=GenuineIntel,family=6,model=85 "${topo_opts[@]}" \
    -nodefaults -no-user-config -display none -no-reboot \
    -kernel "$VM_KERNEL" -initrd "$out/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1 tsc=reliable mivo_timeout=$per $*" \
    -serial "file:$out/console.log" -serial "file:$out/result.log" </dev/null
  local rc=$?
  rm -f "$out/initramfs.cpio" "$out"/nvdimm[0-9].img
  vm_split "$out"
  awk -v t="$topo" -v n="$count" -v a="$start" -v b="$EPOCHREALTIME" -v rc="$rc" -v m="$VM_MIVO" \
    'BEGIN { printf "guest %s: %d command line(s) of %s in %.1f s (qemu status %d)\n", t, n, m, b - a, rc }'
  if [[ ! -e $out/poweroff ]]; then
    echo "the guest did not finish; its console:" >&2
    tail -n 40 "$out/console.log" >&2
    return 1
  fi
}

# ---- checks shared by the tests ------------------------------------------
VM_FAILS=0

# vm_check DESCRIPTION COMMAND...: runs the command, records a failure.
vm_check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    VM_FAILS=$((VM_FAILS + 1))
  fi
}

# vm_has FILE REGEX: FILE holds a line matching the extended regex.
vm_has() { grep -Eq -- "$2" "$1"; }
vm_lacks() { ! grep -Eq -- "$2" "$1"; }

# vm_between VALUE LOW HIGH: LOW <= VALUE < HIGH (integers).
vm_between() { [[ $1 =~ ^[0-9]+$ ]] && (($2 <= $1 && $1 < $3)); }

# vm_status_is N STATUS: the N-th command line ended by itself with STATUS.
vm_status_is() {
  [[ ! -e $VM_OUT/$1/timeout && $(cat "$VM_OUT/$1/status" 2>/dev/null) == "$2" ]]
}

# vm_values N LABEL: the rest of every stdout line of the N-th command line
# that starts with LABEL (console colours stripped); vm_value: the first.
vm_values() {
  sed 's/\x1b\[[0-9;]*m//g' "$VM_OUT/$1/stdout" |
    awk -v label="$2" 'index($0, label) == 1 { print substr($0, length(label) + 1) }'
}
vm_value() { vm_values "$@" | awk 'NR == 1'; }

# vm_threads N: one line per snapshot of the N-th command line:
#   main=CPUS STATE busy=CPUS,CPUS,... idle=CPUS,CPUS,...
# with the allowed processors of the main thread, of every other running
# (state R) thread and of every other thread, each list sorted. A pinned
# thread shows a single number.
vm_threads() {
  awk '
    function sorted(text,    m, b, i, j, t, list) {
      m = split(text, b, " ")
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++)
        if (b[j] + 0 < b[i] + 0 || (b[j] + 0 == b[i] + 0 && b[j] < b[i])) { t = b[i]; b[i] = b[j]; b[j] = t }
      list = ""; for (i = 1; i <= m; i++) list = list (i > 1 ? "," : "") b[i]
      return list
    }
    function flush() {
      if (seen) print "main=" main " busy=" sorted(busy) " idle=" sorted(idle)
      seen = 0; busy = ""; idle = ""; main = "?"
    }
    $1 == "S" { flush(); seen = 1; next }
    $1 == "T" && $5 == "main" { main = $4 " " $3; next }
    $1 == "T" && $3 == "R" { busy = busy " " $4; next }
    $1 == "T" { idle = idle " " $4 }
    END { flush() }' "$VM_OUT/$1/samples"
}

# vm_mappings N: the large mappings of the N-th command line, one line each,
# at the fullest each was seen:
#   POLICY KIB NODE:KIB,NODE:KIB...
# (where its pages lie). Neighbouring mappings of one policy may show up as
# one, since the kernel merges them.
vm_mappings() {
  awk '$1 == "M" {
      kib = 0; nodes = ""; page = 4
      for (i = 4; i <= NF; i++) if ($i ~ /^kernelpagesize_kB=/) page = substr($i, 19)
      for (i = 4; i <= NF; i++) if ($i ~ /^N[0-9]+=/) {
        split(substr($i, 2), a, "="); kib += a[2] * page
        nodes = nodes (nodes == "" ? "" : ",") a[1] ":" a[2] * page
      }
      if (!($2 in best) || kib >= best[$2]) { best[$2] = kib; line[$2] = $3 " " kib " " (nodes == "" ? "-" : nodes) }
    }
    END { for (addr in line) print line[addr] }' "$VM_OUT/$1/samples"
}

# vm_count_mappings N POLICY MIN_KIB [NODES]: how many large mappings of the
# N-th command line have that policy, at least MIN_KIB KiB and, when given,
# pages on exactly the nodes NODES (comma-separated).
vm_count_mappings() {
  vm_mappings "$1" | awk -v policy="$2" -v min="$3" -v nodes="${4:-}" '
    $1 == policy && $2 >= min {
      m = split($3, a, ","); list = ""
      for (i = 1; i <= m; i++) { sub(/:.*/, "", a[i]); list = list (i > 1 ? "," : "") a[i] }
      if (nodes == "" || list == nodes) n++
    }
    END { print n + 0 }'
}

# vm_node_kib N POLICY NODE: KiB of the large mappings with that policy that
# lie on NODE.
vm_node_kib() {
  vm_mappings "$1" | awk -v policy="$2" -v node="$3" '
    $1 == policy { m = split($3, a, ","); for (i = 1; i <= m; i++) { split(a[i], b, ":"); if (b[1] == node) kib += b[2] } }
    END { print kib + 0 }'
}

# vm_srat_mivo N: the SRAT ranges -I printed, one "NODE PXM FIRST LAST" line
# each (hexadecimal addresses, last byte inclusive), sorted.
vm_srat_mivo() {
  local node pxm base len
  sed 's/\x1b\[[0-9;]*m//g' "$VM_OUT/$1/stdout" | awk '
    /^Proximity Domain: / { pxm = $3 }
    /^Logical Node +: / { node = $4 }
    /^Base Address +: / { base = $4 }
    /^Address Length +: / { print node, pxm, base, $4 }' |
    while read -r node pxm base len; do
      printf '%d %d %x %x\n' "$node" "$pxm" "$((16#$base))" "$((16#$base + 16#$len - 1))"
    done | sort
}

# vm_srat_kernel: the guest kernel's own "ACPI: SRAT: Node N PXM M [mem A-B]"
# lines in the same form, without the range at address 0 (which mivo skips).
vm_srat_kernel() {
  local node pxm first last
  sed -n 's/.*ACPI: SRAT: Node \([0-9]*\) PXM \([0-9]*\) \[mem 0x\([0-9a-f]*\)-0x\([0-9a-f]*\)\].*/\1 \2 \3 \4/p' \
    "$VM_OUT/dmesg" | while read -r node pxm first last; do
    ((16#$first)) && printf '%d %d %x %x\n' "$node" "$pxm" "$((16#$first))" "$((16#$last))"
  done | sort
}

# vm_numa_mivo N: the NUMA block -I printed, one line per node:
#   NODE IS_ONLINE LOCAL_ID HAS_CPU CPUS ("-" for none)
vm_numa_mivo() {
  sed 's/\x1b\[[0-9;]*m//g' "$VM_OUT/$1/stdout" | awk '
    /^numa_id  : / { id = $3 }
    /^is_online: / { online = $2 }
    /^local_id : / { local = $3 }
    /^has_cpu  : / { has = $3 }
    /^cpu list :/ { print id, online, local, has, (NF >= 4 ? $4 : "-") }'
}

# vm_check_system_info N NODE-LINES: -I ended with 0, its SRAT ranges are the
# kernel's and its NUMA block reads NODE-LINES (see vm_numa_mivo).
vm_check_system_info() {
  local n=$1 expected=$2
  vm_check "-I ends with status 0" vm_status_is "$n" 0
  vm_check "-I lists SRAT ranges" test -n "$(vm_srat_mivo "$n")"
  vm_check "-I SRAT ranges and nodes match the kernel's SRAT lines" \
    test "$(vm_srat_mivo "$n")" == "$(vm_srat_kernel)"
  vm_check "-I NUMA block: $(echo "$expected" | tr '\n' ';')" \
    test "$(vm_numa_mivo "$n")" == "$expected"
}

# vm_dump N: everything the N-th command line produced, for a failed test.
vm_dump() {
  local n=$1 f
  for f in args status timeout stdout stderr files; do
    echo "---- [$n] $f"
    cat "$VM_OUT/$n/$f" 2>/dev/null
  done
  echo "---- [$n] thread snapshots (count, main, running threads, other threads)"
  vm_threads "$n" | uniq -c
  echo "---- [$n] large mappings (policy, KiB, node:KiB)"
  vm_mappings "$n"
}

# vm_finish: prints the outputs and fails when a check failed.
vm_finish() {
  if ((VM_FAILS)); then
    local d
    for d in "$VM_OUT"/[0-9]*; do vm_dump "${d##*/}"; done
    echo "$VM_FAILS check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}
