#!/usr/bin/env bash
# Builds mivo with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test: unit tests, end-to-end runs of the binary and the guest runs.
# Arguments go to every ctest call (e.g. -R NAME).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVO_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
cd build-test
status=0
rm -f unit.xml e2e.xml guests.xml
# The last screen of a long run is one ctest call's summary; the sum of all
# of them is printed last, from each call's log.
logs=()
summed() {
  local passed=0 failed=0 skipped=0 log total bad skip
  for log in "${logs[@]}"; do
    total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
    bad=$(sed -n 's/.*, \([0-9]*\) tests failed out of .*/\1/p' "$log" | tail -n 1)
    skip=$(grep -c '(Skipped)$' "$log" || true)
    grep -q '^No tests were found' "$log" && continue
    # A call that ended before its summary counts as one failure.
    [[ -n $total ]] || { failed=$((failed + 1)); continue; }
    passed=$((passed + total - bad - skip))
    failed=$((failed + bad))
    skipped=$((skipped + skip))
  done
  echo "$passed passed, $failed failed, $skipped skipped"
  ((failed == 0))
}
# Unit tests one at a time: some start real load and latency threads on
# processors 0 and 1, and side by side they would share them.
logs+=(unit.log)
ctest --output-on-failure --output-junit "$PWD/unit.xml" -L unit "$@" 2>&1 | tee unit.log || status=1
# The guest runs keep four emulated processors busy for most of the time. On
# a machine with processors to spare they run beside the end-to-end runs,
# which pin themselves to processors 0 and 1; otherwise one after the other.
guests=""
if (($(nproc) >= 8)); then
  ctest --output-on-failure --output-junit "$PWD/guests.xml" -L vm "$@" >guests.log 2>&1 &
  guests=$!
fi
logs+=(e2e.log guests.log)
ctest --output-on-failure --output-junit "$PWD/e2e.xml" -LE 'unit|vm' "$@" 2>&1 | tee e2e.log || status=1
if [[ -n $guests ]]; then
  wait "$guests" || status=1
  cat guests.log
else
  ctest --output-on-failure --output-junit "$PWD/guests.xml" -L vm "$@" 2>&1 | tee guests.log || status=1
fi
# ctest keeps a skipped test's output to itself; its JUnit files hold it.
/usr/bin/python3 ../scripts/skip_reasons.py unit.xml e2e.xml guests.xml || true
summed || status=1
exit $status
