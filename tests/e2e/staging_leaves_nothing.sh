#!/usr/bin/env bash
# The staging shows the fake machine inside its namespace only, passes the
# command's exit status through, and leaves no mount and no file behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
require_staging

fail() { echo "$*"; exit 1; }
mounts() { awk '{print $5}' /proc/self/mountinfo | sort; }

before=$(mounts)
host_nodes=$(cat /sys/devices/system/node/online)
# A child shell stages, runs and exits, so its cleanup runs as in any e2e script.
dir=$(bash -c '
  source "$1/staging.sh"
  make_staging_dir dir
  stage_fake_machine "$dir"
  echo "$dir"
  inside=$(run_in_fake_machine "$dir" sh -c "cat /sys/devices/system/node/online;
    getconf _NPROCESSORS_CONF; getconf _NPROCESSORS_ONLN; head -c 4 /sys/firmware/acpi/tables/SRAT; echo;
    grep -c \"ACPI: SRAT:\" /var/log/dmesg; test -f /dev/cpu/0/msr && echo msr")
  [[ $(echo $inside) == "0,2-4 3 2 SRAT 5 msr" ]] || { echo "inside: $inside" >&2; exit 1; }
  status=0
  run_in_fake_machine "$dir" sh -c "exit 3" || status=$?
  [[ $status == 3 ]] || { echo "status $status instead of 3" >&2; exit 1; }
' staging "$here")

[[ -n $dir && ! -e $dir ]] || fail "staging directory left behind: $dir"

# On a machine without /dev/cpu (no register driver) and without
# /sys/firmware/acpi/tables, staging still works: the tables are made on a
# scratch tmpfs and the register device in an overlay of /dev, with the real
# devices still there; without an overlay file system the register device is
# left out and a test that needs it skips. Both are hidden here in a
# namespace of their own.
lacking=$(unshare --mount --propagation private bash -c '
  set -e
  keep=$(mktemp -d)
  mount --bind /dev "$keep"
  mount -t tmpfs mivo-no-dev /dev
  for n in null zero urandom; do : >"/dev/$n"; mount --bind "$keep/$n" "/dev/$n"; done
  ln -s /proc/self/fd /dev/fd
  mount -t tmpfs mivo-no-acpi /sys/firmware/acpi
  source "$1/staging.sh"
  make_staging_dir dir
  echo "dir $dir"
  stage_fake_machine "$dir" 2>&1
  run_in_fake_machine "$dir" sh -c "test -f /dev/cpu/0/msr && head -c 1 /dev/zero | wc -c |
    sed s/^/overlay:/; test -c /dev/null && echo real devices kept"
  dir_overlaid=$dir
  export STAGING_NO_OVERLAY=1
  make_staging_dir dir
  stage_fake_machine "$dir" 2>&1
  run_in_fake_machine "$dir" sh -c "head -c 4 /sys/firmware/acpi/tables/SRAT; echo;
    test -e /dev/cpu || echo no register device"
  (require_staged_path "$dir" /sys/firmware/acpi/tables "the tables") && echo tables required
  status=0
  (require_staged_path "$dir" /dev/cpu "the fake register device") || status=$?
  echo "status $status"
  echo "dir $dir_overlaid"
  umount "$keep" && rmdir "$keep"
' staging "$here" 2>&1) || fail "staging failed on a machine lacking targets: $lacking"
for line in "/sys/firmware/acpi/tables is absent here; shown on a scratch tmpfs" \
  "/dev/cpu is absent here; shown in an overlay of /dev" "overlay:1" "real devices kept" \
  "/dev/cpu is absent here and cannot be made" SRAT "no register device" "tables required" \
  "skipped: /dev/cpu is absent on this machine" "status 77"; do
  grep -qF -- "$line" <<<"$lacking" || fail "missing \"$line\" in: $lacking"
done
for dir in $(awk '$1 == "dir" {print $2}' <<<"$lacking"); do
  [[ -n $dir && ! -e $dir ]] || fail "staging directory left behind: $dir"
done
after=$(mounts)
[[ $before == "$after" ]] || fail "mounts changed: $(diff <(echo "$before") <(echo "$after"))"
! grep -q "$dir" /proc/self/mountinfo || fail "a mount of $dir is still visible"
[[ $(cat /sys/devices/system/node/online) == "$host_nodes" ]] || fail "host topology changed"
echo "staging left nothing behind"
