#!/usr/bin/env bash
# Plants one plausible fault at a time in a measured value, builds, and runs
# the unit tests plus the end-to-end tests the row names; a fault no test
# notices "survives" and marks a missing test or one that cannot fail.
#   scripts/mutants.sh            every row of the table below
#   scripts/mutants.sh NAME...    only those rows
# Works on a copy of the tree in build-mutants/, so the checkout stays as is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build-mutants
tree=$work/tree

# name | file | perl substitution (applied once, must match) | e2e tests (ctest -R)
table=$(cat <<'ROWS'
one_load_worker|src/LoadGroup.cc|s/for \(size_t i = 0; i < workers_\.size\(\); \+\+i\) \{\n(\s+const uint64_t bytes)/for (size_t i = 0; i < 1; ++i) {\n$1/|
no_latency_traffic|src/LoadedLatency.cc|s/lat_avg > 0\.0 \? 64e9 \/ lat_avg : 0\.0/0.0/|e2e.loaded_latency
average_over_all_iterations|src/Bandwidth.cc|s/sum_bw \/ counted/sum_bw \/ config_.iter/|e2e.bandwidth
ticks_in_microseconds|src/LatWorker.cc|s/1e9 \/ chase_\.tsc_hz/1e6 \/ chase_.tsc_hz/|
deviation_sign|src/HmatInfo.cc|s/\(measured - static_cast<double>\(stated\)\)/(static_cast<double>(stated) - measured)/|e2e.firmware_matrix
percentile_99_off|src/LatWorker.cc|s/n_data \* 0\.99\)/n_data * 0.98)/|
matrix_cells_reversed|src/Matrix.cc|s/record\.cells\.back\(\)\.push_back\(/record.cells.back().insert(record.cells.back().begin(), /|
bind_node_off_by_one|src/mem_control.cc|s/numa_bitmask_setbit\(mask, numa_id\)/numa_bitmask_setbit(mask, numa_id > 0 ? numa_id - 1 : numa_id)/|vm.twonode
placement_counts_unplaced|src/Placement.cc|s/\(node >= 0 \? per_node\[node\] : record\.unplaced_pages\)/per_node[node]/|
ROWS
)

prepare() {
  mkdir -p "$tree"
  tar -C "$root" --exclude='./build*' --exclude='./.git' -cf - . | tar -C "$tree" -xf -
  cmake -S "$tree" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    >/dev/null
}

# run_row NAME FILE SUBST E2E: prints KILLED, SURVIVED or STALE (no match).
run_row() {
  local name=$1 file=$2 subst=$3 e2e=$4 target=$tree/$2 verdict=SURVIVED
  cp "$root/$file" "$target"
  if ! MUTANT_SUBST=$subst perl -0 -i -pe 'BEGIN { $n = 0 } $n += eval "\$_ =~ $ENV{MUTANT_SUBST}"; END { exit($n ? 0 : 3) }' "$target"; then
    echo "STALE    $name: the edit no longer applies to $file"
    cp "$root/$file" "$target"
    return
  fi
  if ! cmake --build "$work/build" -j"$(nproc)" >"$work/$name.build.log" 2>&1; then
    verdict="KILLED (does not build)"
  elif ! (cd "$work/build" && ctest -L unit -j"$(nproc)" >"$work/$name.unit.log" 2>&1); then
    verdict="KILLED by unit tests"
  elif [[ -n $e2e ]] && ! (cd "$work/build" && ctest -R "$e2e" >"$work/$name.e2e.log" 2>&1); then
    verdict="KILLED by $e2e"
  fi
  cp "$root/$file" "$target"
  echo "$verdict $name ($file)"
}

prepare
cmake --build "$work/build" -j"$(nproc)" >/dev/null
# A test that fails without any mutant would "kill" every one of them.
if ! (cd "$work/build" && ctest -L unit -j"$(nproc)" >"$work/baseline.unit.log" 2>&1); then
  echo "the unmutated tree fails its unit tests (see $work/baseline.unit.log):"
  grep -E '\*\*\*(Failed|Exception)|Timeout' "$work/baseline.unit.log" || true
  exit 1
fi
while IFS='|' read -r name file subst e2e; do
  [[ -z $name ]] && continue
  if (($#)) && [[ " $* " != *" $name "* ]]; then continue; fi
  run_row "$name" "$file" "$subst" "$e2e"
done <<<"$table"
