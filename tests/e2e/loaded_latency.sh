#!/usr/bin/env bash
# Loaded latency at one configured delay on the staged machine: exactly one
# sample, taken with the prefetchers off through the fake register device and
# restored after it; the "Final Results" block and the result file. Then a
# SIGINT during the traffic warm-up ends a second run with status 0 and the
# original register value back in place.
set -euo pipefail
mivo=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
source "$here/latency_lib.sh"
source "$here/require_memory.sh"
require_staging
# The latency buffer of loaded latency is 2 GiB whatever -m says.
require_memory 2560 "loaded latency"

# mivo runs at the highest priority; at the same priority this script still
# gets its share to watch and signal it in time.
renice -n -20 -p $$ >/dev/null
args=(-Z -M 0 -D 0 -m 1m)

make_staging_dir dir
stage_fake_machine "$dir"
require_staged_path "$dir" /dev/cpu "the fake register device"
before=$(ls "$dir")
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" "${args[@]}") \
  >"$dir/stdout" 2>"$dir/stderr" || status=$?
((status == 0)) || { cat "$dir/stdout" "$dir/stderr"; fail "exit status $status"; }
out=$dir/stdout
expect_in_order "$out" "Measure Memory Loaded Latency" "Memory #0 Result" "mem-numa_id: 0" \
  "the number of BW threads: " "Delay: 0" "Final Results" "Delay: 0" "***** DONE *****"
! grep -q "Failed to disable prefetcher" "$dir/stderr" || fail "prefetchers not switched off"
! grep -q "Using random access pattern" "$out" || fail "fell back to random chains"
expect_registers_restored "$dir"

[[ $(grep -c '^  Avg. Bandwidth: ' "$out") == 1 ]] || fail "not exactly one sample"
final=$(sed -n '/^Final Results$/,/^\*\*\*\*\* DONE/p' "$out")
[[ $(grep -c '^Delay: ' <<<"$final") == 1 ]] || fail "final block has not exactly one sample"
grep -Pzq 'Delay: 0\nBandwidth: [0-9]+\.[0-9]{2} MB/s \(100\.00 %\) \nLatency: \n    Avg\.  : [0-9]+ ns\n    Median: [0-9]+ ns\n    99th  : [0-9]+ ns\n    99\.9th: [0-9]+ ns\n' \
  <<<"$final" || { echo "$final"; fail "final block layout"; }
# Without load workers only the latency thread's own 64 bytes per hop count.
if grep -q '^the number of BW threads: 0$' "$out"; then
  lat=$(sed -n 's/^  Avg. Latency  : \([0-9.]*\) ns$/\1/p' "$out")
  bw=$(sed -n 's/^  Avg. Bandwidth: \([0-9.]*\) MB\/s$/\1/p' "$out")
  # Both figures are printed to hundredths; at a few ns of cached latency the
  # latency's rounding alone moves the product by up to 0.005 / lat.
  awk -v l="$lat" -v b="$bw" 'BEGIN { d = b * l / 64000 - 1; tol = 0.0051 / l + 1e-4
    exit !(l > 0 && d < tol && d > -tol) }' ||
    fail "bandwidth $bw MB/s is not 64 bytes per $lat ns"
  grep -q 'latency is measured without load' "$dir/stderr" || fail "no warning about the missing load"
fi

new=$(comm -13 <(echo "$before") <(ls "$dir"))
file=$(grep '^mem0_loaded-lat_result_1r_' <<<"$new") || fail "no result file"
[[ $(wc -l <<<"$new") == 3 ]] || fail "left behind: $new"
grep -Eq '^mem0_loaded-lat_result_1r_[0-9]{4}(-[0-9]{1,2}){5}\.txt$' <<<"$file" ||
  fail "$file does not end in a time stamp"
[[ $(stat -c %a "$dir/$file") == $(printf '%o' $((0666 & ~$(umask)))) ]] ||
  fail "$file's mode does not follow the umask"
grep -Pzq '^Loaded-Latency\n\nmemory size \(for latency\)  : [0-9]+MiB\nmemory size \(for bandwidth\): [0-9]+MiB/thread\nchunk size : 16 Byte\nstride size: 64 Byte\nlatency thread cpu-numa_id: [0-9]+\nlatency thread cpu_id : [0-9]+\nBW threads cpu-numa_id: [0-9,-]*\nBW threads cpu_id: [0-9,-]*\nmain thread cpu_id: [0-9]+\nmem-numa_id: 0\nthe number of BW threads: [0-9]+\n\nRead Ratio: 1\nWrite Ratio: 0\n\nResults\n' \
  "$dir/$file" || { cat "$dir/$file"; fail "result file header"; }
[[ $(grep -A6 '^Delay: 0$' "$dir/$file") == $(grep -A6 '^Delay: 0$' <<<"$final") ]] ||
  fail "result file block differs from the console block"
echo "ok: one sample with prefetchers off, register restored, report and result file"
staging_cleanup

make_staging_dir dir
stage_fake_machine "$dir"
require_staged_path "$dir" /dev/cpu "the fake register device"
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" "${args[@]}") \
  >"$dir/stdout" 2>"$dir/stderr" &
shell=$!
pid=$(mivo_of "$shell" "$mivo")
[[ -n $pid ]] || fail "mivo did not start"
# The prefetchers go off once the load workers wait; the warm-up follows.
for ((i = 0; i < 1200; i++)); do
  registers_changed "$dir" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
registers_changed "$dir" || { cat "$dir/stdout" "$dir/stderr"; \
  fail "prefetchers were not off when the signal was due"; }
kill -s INT "$pid" 2>/dev/null || { pid=""; wait "$shell" || true; \
  cat "$dir/stdout" "$dir/stderr"; fail "mivo ended before the signal"; }
status=0
wait "$shell" || status=$?
pid=""
((status == 0)) || { cat "$dir/stdout" "$dir/stderr"; fail "exit status $status"; }
! grep -q "Final Results" "$dir/stdout" || fail "SIGINT arrived after the sample"
expect_registers_restored "$dir"
echo "ok: SIGINT during the warm-up restored the register"
