#!/usr/bin/env bash
# The device-DAX and persistent-memory back-ends on a real kernel: two
# emulated NVDIMMs, one configured as a device-DAX namespace (/dev/dax0.0),
# one as a DAX-mounted ext4 (/mnt/pmem). Burst latency on both, bandwidth on
# the file system; the pmem file is gone afterwards; a block device given as
# device-DAX and a file system without DAX are named in warnings, a device
# that cannot be mapped ends with status 1.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export MIVO=$1
VM_OUT=$PWD/out-pmem

cmds=$(mktemp)
trap 'rm -f "$cmds"' EXIT
cat >"$cmds" <<'EOF2'
!ndctl create-namespace -f -e namespace0.0 -m devdax && ndctl create-namespace -f -e namespace1.0 -m fsdax && mkfs.ext4 -q -F -b 4096 /dev/pmem1 && mkdir -p /mnt/pmem && mount -o dax /dev/pmem1 /mnt/pmem && ls /dev && grep pmem /proc/mounts
-Y -f /dev/dax0.0 -m 64m -V 0
-Y -g /mnt/pmem -m 64m -V 0
!ls -A /mnt/pmem
-B -g /mnt/pmem -m 16m -i 1 -V 0
-Y -f /dev/pmem1 -m 16m -V 0
-Y -g /tmp -m 16m -V 0
-Y -f /dev/null -m 16m -V 0
EOF2
vm_boot pmem "$VM_OUT" "$cmds" || exit 1

vm_check "the namespaces and the DAX file system are set up" vm_status_is 1 0
vm_check "/dev/dax0.0 exists" vm_has "$VM_OUT/1/stdout" '^dax0\.0$'
vm_check "/mnt/pmem is mounted with dax" vm_has "$VM_OUT/1/stdout" '^/dev/pmem1 /mnt/pmem ext4 .*dax'

# check_latency N PATH: a burst run with both figures and no DAX warning.
check_latency() {
  local n=$1 path=$2 args
  args=$(cat "$VM_OUT/$n/args")
  vm_check "[$args] ends with status 0" vm_status_is "$n" 0
  vm_check "[$args] names its target" test "$(vm_value "$n" 'mem_path: ')" == "$path"
  vm_check "[$args] two results with a positive average" \
    test "$(vm_values "$n" 'Avg.  : ' | awk '$1 > 0 && $2 == "ns"' | wc -l)" == 2
  vm_check "[$args] warns of nothing about DAX" vm_lacks "$VM_OUT/$n/stderr" 'DAX'
}
check_latency 2 /dev/dax0.0
check_latency 3 /mnt/pmem
vm_check "the pmem file is gone after the run" test "$(cat "$VM_OUT/4/stdout")" == lost+found

vm_check "-B -g ends with status 0" vm_status_is 5 0
vm_check "-B -g names its target" test "$(vm_value 5 'mem_path: ')" == /mnt/pmem
vm_check "-B -g averages a positive bandwidth" \
  test "$(vm_values 5 'Avg. BW: ' | awk '$1 > 0 && $2 == "MB/s"' | wc -l)" == 1
vm_check "-B -g warns of nothing about DAX" vm_lacks "$VM_OUT/5/stderr" 'DAX'

vm_check "a block device as device-DAX still measures" vm_status_is 6 0
vm_check "a block device as device-DAX is named in a warning" vm_has "$VM_OUT/6/stderr" \
  '/dev/pmem1 is not a device-DAX character device: the buffer is not the device.s memory'
vm_check "a file system without DAX still measures" vm_status_is 7 0
vm_check "a file system without DAX is named in a warning" vm_has "$VM_OUT/7/stderr" \
  '/tmp/ is not on a file system mounted with DAX: the buffer lives in the page cache'
vm_check "a device that cannot be mapped ends with status 1" vm_status_is 8 1
vm_check "a device that cannot be mapped says so" \
  vm_has "$VM_OUT/8/stderr" 'Failed to allocate memory\.$'

vm_finish
