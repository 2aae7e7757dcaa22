#!/usr/bin/env bash
# Loaded latency at one configured delay: exactly one sample, the "Final
# Results" block on the console and the result file in the working directory.
set -uo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

status=0
check() {  # description, then a command that must succeed
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what"
    status=1
  fi
}

"$bin" -Z -M 0 -D 0 -m 1m >out.txt 2>err.txt
rc=$?
if ((rc != 0)); then
  echo "mivo exited with $rc"
  cat out.txt err.txt
  exit 1
fi

check "one sample taken" test "$(grep -c '^  Avg. Bandwidth: ' out.txt)" -eq 1
final=$(sed -n '/^Final Results$/,$p' out.txt)
check "final block present" test -n "$final"
check "final block has one delay 0" test "$(grep -c '^Delay: ' <<<"$final")" -eq 1
check "final block sample lines" grep -Pzq \
  'Delay: 0\nBandwidth: [0-9]+\.[0-9]{2} MB/s \(100\.00 %\) \nLatency: \n    Avg\.  : [0-9]+ ns\n    Median: [0-9]+ ns\n    99th  : [0-9]+ ns\n    99\.9th: [0-9]+ ns\n' \
  <<<"$final"

# With no processor left for load workers only the latency thread's own
# 64 bytes per hop make up the bandwidth.
if grep -q 'latency is measured without load' err.txt; then
  check "unloaded run reports no BW threads" grep -q '^the number of BW threads: 0$' out.txt
  lat=$(sed -n 's/^  Avg. Latency  : \([0-9.]*\) ns$/\1/p' out.txt)
  bw=$(sed -n 's/^  Avg. Bandwidth: \([0-9.]*\) MB\/s$/\1/p' out.txt)
  check "bandwidth is 64 bytes per average latency ($bw MB/s at $lat ns)" \
    awk -v l="$lat" -v b="$bw" 'BEGIN { d = b * l / 64000 - 1; exit !(l > 0 && d < 1e-3 && d > -1e-3) }'
fi
if [[ ! -e /dev/cpu/0/msr ]]; then
  check "random fallback announced" grep -q '^Using random access pattern to measure latency.$' out.txt
  check "stride raised" grep -q '^64 Byte stride is not enough to measure latency so increase to 256 Byte.$' err.txt
fi

files=(mem0_loaded-lat_result_1r_*.txt)
check "one result file" test "${#files[@]}" -eq 1 -a -f "${files[0]}"
file=${files[0]}
check "file name ends in a time stamp" grep -Eq '^mem0_loaded-lat_result_1r_[0-9]{4}(-[0-9]{1,2}){5}\.txt$' <<<"$file"
check "file mode 0666" test "$(stat -c %a "$file")" = 666
check "file header" grep -Pzq \
  '^Loaded-Latency\n\nmemory size \(for latency\)  : [0-9]+MiB\nmemory size \(for bandwidth\): [0-9]+MiB/thread\nchunk size : 16 Byte\nstride size: 64 Byte\nlatency thread cpu-numa_id: [0-9]+\nlatency thread cpu_id : [0-9]+\nBW threads cpu-numa_id: [0-9,-]*\nBW threads cpu_id: [0-9,-]*\nmain thread cpu_id: [0-9]+\nmem-numa_id: 0\nthe number of BW threads: [0-9]+\n\nRead Ratio: 1\nWrite Ratio: 0\n\nResults\n' \
  "$file"
check "file block equals console block" \
  test "$(grep -A6 '^Delay: 0$' "$file")" = "$(grep -A6 '^Delay: 0$' <<<"$final")"
check "nothing else left behind" test "$(ls | wc -l)" -eq 3

if ((status != 0)); then
  echo "--- stdout"; cat out.txt
  echo "--- stderr"; cat err.txt
fi
exit $status
