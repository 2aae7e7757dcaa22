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
after=$(mounts)
[[ $before == "$after" ]] || fail "mounts changed: $(diff <(echo "$before") <(echo "$after"))"
! grep -q "$dir" /proc/self/mountinfo || fail "a mount of $dir is still visible"
[[ $(cat /sys/devices/system/node/online) == "$host_nodes" ]] || fail "host topology changed"
echo "staging left nothing behind"
