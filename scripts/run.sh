#!/usr/bin/env bash
# Builds mivo (-O2) and runs its main job: delayed and burst latency of the
# memory the system allocates from. Extra arguments replace the default job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
if (($#)); then exec ./build/mivo "$@"; fi
exec ./build/mivo -L
