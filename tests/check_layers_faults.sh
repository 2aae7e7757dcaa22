#!/usr/bin/env bash
# The layer check must catch an upward include, a file missing from the table,
# a table line for a file that is gone and an allow line with nothing left to
# allow, and must pass an allowed include (tests/testdata/layers/).
# Usage: check_layers_faults.sh CHECK_SCRIPT FIXTURE_DIR
set -uo pipefail
check=$1
fixture=$2
out=$(bash "$check" "$fixture/src" "$fixture/layers.txt")
if [[ $? -eq 0 ]]; then
  echo "the check passed a faulty tree:"; echo "$out"; exit 1
fi
echo "$out"
status=0
for fault in "upward include: base.h -> top.h (1 -> 2)" \
  "not placed: stray.cc" "placed but not in src: gone.h" \
  "allow line no longer needed: allow top.cc -> base.h"; do
  grep -qxF -- "$fault" <<<"$out" || { echo "not flagged: $fault"; status=1; }
done
if grep -qF -- "base.cc -> top.h" <<<"$out"; then
  echo "flagged an allowed include: base.cc -> top.h"; status=1
fi
exit $status
