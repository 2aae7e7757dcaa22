#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang into build-fuzz and runs each for
# SECONDS (default 20) on a copy of its seed corpus from tests/testdata/fuzz.
# A crash, hang, leak or sanitizer report fails the run and leaves the
# reproducer in build-fuzz/findings/HARNESS/.
set -euo pipefail
seconds=${1:-20}
cd "$(dirname "$0")/.."
bash scripts/deps.sh clang libclang-rt-dev
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMIVO_SANITIZE=ON -DMIVO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
harnesses=(srat numa_sysfs hmat_cache records values command_line)
cmake --build build-fuzz -j"$(nproc)" --target "${harnesses[@]/%/_fuzz}" >/dev/null
status=0
for name in "${harnesses[@]}"; do
  corpus=build-fuzz/corpus/$name findings=build-fuzz/findings/$name
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  cp -r tests/testdata/fuzz/"$name"/. "$corpus"/ 2>/dev/null || true
  log=build-fuzz/$name.log
  if build-fuzz/fuzz/"$name"_fuzz "$corpus" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$findings"/ -print_final_stats=1 >"$log" 2>&1; then
    echo "ok   $name: $(awk '/stat::number_of_executed_units/ {print $2}' "$log") executions"
  else
    echo "FAIL $name: see $log and $findings"
    tail -30 "$log"
    status=1
  fi
done
exit $status
