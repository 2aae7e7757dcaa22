#!/usr/bin/env bash
# A signal that arrives while the prefetchers are off ends the run with
# status 0 and the original register value back in place.
set -euo pipefail
mivo=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
source "$here/latency_lib.sh"
require_staging

# mivo runs at the highest priority and keeps both processors busy with its
# measuring and spinning threads; at the same priority this script still gets
# its share to watch and signal it in time.
renice -n -20 -p $$ >/dev/null

for sig in INT TERM TSTP QUIT; do
  make_staging_dir dir
  stage_fake_machine "$dir"
  require_staged_path "$dir" /dev/cpu "the fake register device"
  # -V 2: the worker names each phase once it is released, so the script can
  # tell when the timed samples are under way.
  (cd "$dir" && run_in_fake_machine "$dir" "$mivo" -Y -M 0 -m 1m -V 2) \
    >"$dir/stdout" 2>"$dir/stderr" &
  shell=$!
  pid=$(mivo_of "$shell" "$mivo")
  [[ -n $pid ]] || fail "SIG$sig: mivo did not start"
  # Wait for the sequential burst to time its samples (at most two minutes);
  # the random burst follows, so the measurement lasts well beyond that.
  for ((i = 0; i < 1200; i++)); do
    sed -n '/Start Burst Latency (Sequential)/,$p' "$dir/stdout" |
      grep -q "start QoS latency" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  registers_changed "$dir" || { cat "$dir/stdout" "$dir/stderr"; \
    fail "SIG$sig: prefetchers were not off when the signal was due"; }
  kill -s "$sig" "$pid" 2>/dev/null || { pid=""; wait "$shell" || true; \
    cat "$dir/stdout" "$dir/stderr"; fail "SIG$sig: mivo ended before the signal"; }
  status=0
  wait "$shell" || status=$?
  pid=""
  ((status == 0)) || { cat "$dir/stdout" "$dir/stderr"; fail "SIG$sig: exit status $status"; }
  ! grep -q "DONE" "$dir/stdout" || fail "SIG$sig arrived after the measurement"
  expect_registers_restored "$dir"
  echo "ok: SIG$sig restored the register"
  staging_cleanup
done
