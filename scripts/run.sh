#!/usr/bin/env bash
# Builds mivo (-O2) and runs its main job: a survey of the whole machine
# within five minutes (mivo --survey --budget 5m), which ends by naming its
# report.html. Extra arguments replace the default job.
# mivo writes its result files into the working directory: here that is
# results/ (ignored by git), so that a run leaves the work tree clean, and
# relative paths given to it (--json r.json) land there too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
mkdir -p results
cd results
echo "run.sh: result files go to $PWD" >&2
if (($#)); then exec ../build/mivo "$@"; fi
exec ../build/mivo --survey --budget 5m
