#!/usr/bin/env bash
# With a (fake) register device the latency command switches the prefetchers
# off, measures delayed sequential, burst sequential and burst random in that
# order, logs each, and leaves the original register value behind.
set -euo pipefail
mivo=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
source "$here/latency_lib.sh"
require_staging

make_staging_dir dir
stage_fake_machine "$dir"
require_staged_path "$dir" /dev/cpu "the fake register device"
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -L -M 0 -m 1m -d 100) \
  >"$dir/stdout" 2>"$dir/stderr" || status=$?
((status == 0)) || { cat "$dir/stdout" "$dir/stderr"; fail "exit status $status"; }

expect_in_order "$dir/stdout" "Measure Memory Latency" "Memory #0 Result" "mem-numa_id: 0" \
  "Start Delayed Latency" "Sample: " "Start Burst Latency (Sequential)" "Sample: " \
  "Start Burst Latency (Random)" "Sample: " "***** DONE *****"
! grep -q "Failed to disable prefetcher" "$dir/stderr" || fail "prefetchers not switched off"
! grep -q "Using random access pattern" "$dir/stdout" || fail "fell back to random chains"
expect_registers_restored "$dir"
for log in mem0_seq_delayed-lat_ mem0_seq_burst-lat_ mem0_rnd_burst-lat_; do
  file=$(ls "$dir" | grep "^$log") || fail "no log $log*"
  [[ $(stat -c %a "$dir/$file") == $(printf '%o' $((0666 & ~$(umask)))) ]] ||
    fail "$file's mode does not follow the umask"
done
echo "ok: three measurements in order, register restored"
