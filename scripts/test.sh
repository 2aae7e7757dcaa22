#!/usr/bin/env bash
# Builds mivo with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test: unit tests, end-to-end runs of the binary and the guest runs.
# Arguments go to every ctest call (e.g. -R NAME).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVO_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
cd build-test
status=0
# Unit tests one at a time: some start real load and latency threads on
# processors 0 and 1, and side by side they would share them.
ctest --output-on-failure -L unit "$@" || status=1
# The guest runs keep four emulated processors busy for most of the time. On
# a machine with processors to spare they run beside the end-to-end runs,
# which pin themselves to processors 0 and 1; otherwise one after the other.
guests=""
if (($(nproc) >= 8)); then
  ctest --output-on-failure -L vm "$@" >guests.log 2>&1 &
  guests=$!
fi
ctest --output-on-failure -LE 'unit|vm' "$@" || status=1
if [[ -n $guests ]]; then
  wait "$guests" || status=1
  cat guests.log
else
  ctest --output-on-failure -L vm "$@" || status=1
fi
exit $status
