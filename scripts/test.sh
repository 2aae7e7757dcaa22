#!/usr/bin/env bash
# Builds mivo with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test: unit tests, end-to-end runs of the binary and the guest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVO_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
cd build-test
ctest --output-on-failure "$@"
