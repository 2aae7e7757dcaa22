#!/usr/bin/env bash
# Runs mivo once in a NUMA guest and prints what it printed:
#   tests/vm/run_guest.sh [--no-msr] TOPOLOGY [MIVO-ARGS...]
# TOPOLOGY is memonly, tie, twonode, hmat, pmem or wide (see lib.sh). MIVO
# selects the binary (default build-test/mivo); an argument list starting
# with "!" runs a shell command in the guest instead, e.g.
# '!ls /sys/devices/system/node'. A document the run writes in its working
# directory (--json NAME.json) is copied into the current directory.
# Exits with mivo's status in the guest, or 77 when no guest can be had.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

kernel_args=()
if [[ ${1:-} == --no-msr ]]; then
  kernel_args+=(mivo_msr=0)
  shift
fi
(($#)) || { sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 2; }
topology=$1
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "$*" >"$work/cmds"
vm_boot "$topology" "$work/out" "$work/cmds" "${kernel_args[@]}" >&2 || exit $?
cat "$work/out/1/stdout"
cp "$work"/out/1/*.json . 2>/dev/null
cat "$work/out/1/stderr" >&2
echo "---- samples: $(grep -c '^S ' "$work/out/1/samples") snapshot(s)" >&2
exit "$(cat "$work/out/1/status")"
