#!/usr/bin/env bash
# A signal that arrives while the prefetchers are off ends the run with
# status 0 and the original register value back in place, and mivo says what
# finished and what became of its outputs.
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
  told="Interrupted by SIG$sig: the run did not finish; the figures printed above are all it"
  grep -q "$told measured\.$" "$dir/stderr" || { cat "$dir/stderr"; fail "SIG$sig: no word of the interruption"; }
  echo "ok: SIG$sig restored the register and said so"
  staging_cleanup
done

# --repeat with a document and a CSV file, stopped in its second round: the
# first round is counted, the document kept incomplete, the CSV not written.
make_staging_dir dir
stage_fake_machine "$dir"
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -Y -M 0 -m 1m -V 0 --repeat 3 \
  --json "$dir/r.json" --csv "$dir/r.csv") >"$dir/stdout" 2>"$dir/stderr" &
shell=$!
pid=$(mivo_of "$shell" "$mivo")
[[ -n $pid ]] || fail "--repeat: mivo did not start"
for ((i = 0; i < 1200; i++)); do
  grep -q "===== Round 2 of 3 =====" "$dir/stdout" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "===== Round 2 of 3 =====" "$dir/stdout" || { cat "$dir/stdout" "$dir/stderr"; \
  fail "--repeat: the second round did not start"; }
kill -s TERM "$pid"
status=0
wait "$shell" || status=$?
((status == 0)) || { cat "$dir/stdout" "$dir/stderr"; fail "--repeat: exit status $status"; }
if grep -q "===== Round 3 of 3 =====" "$dir/stdout"; then
  echo "skipped: the second round ended before SIGTERM arrived; the count is not checked"
else
  told="Interrupted by SIGTERM: 1 of 3 rounds finished; the document is marked incomplete"
  grep -q "$told\.$" "$dir/stderr" || { cat "$dir/stderr"; fail "--repeat: the rounds finished are not told"; }
fi
grep -q "\-\-csv was not written: only a complete run is exported\.$" "$dir/stderr" ||
  { cat "$dir/stderr"; fail "--repeat: the missing CSV file is not told"; }
[[ ! -e $dir/r.csv ]] || fail "--repeat: an interrupted run wrote the CSV file"
grep -q '"complete": false' "$dir/r.json" || fail "--repeat: the document is not marked incomplete"
echo "ok: SIGTERM in round 2 of 3 told one round finished, the document incomplete, no CSV"
staging_cleanup
