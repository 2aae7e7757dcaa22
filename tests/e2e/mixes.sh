#!/usr/bin/env bash
# -Z --mixes on the fake machine: one loaded-latency run per listed mix, in
# the listed order, each announced and recorded as a run of its own; the
# console and the document agree and the document validates.
set -euo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
require_staging
require_jsonschema

make_staging_dir dir
# Two processors leave none for a load thread beside the latency and main
# threads, which --mixes refuses before the clock test.
if (($(nproc) < 3)); then
  stage_fake_machine "$dir"
  status=0
  (cd "$dir" && run_in_fake_machine "$dir" "$mivo" -Z -M 0 --mixes 2:1,0:1n) \
    >"$dir/out" 2>"$dir/err" || status=$?
  ((status == 1)) || fail "status $status without a load processor"
  grep -qF "no processor is left for load threads" "$dir/err" || fail "no refusal: $(cat "$dir/err")"
  echo "ok: --mixes without a load processor is refused"
  exit 0
fi
stage_fake_machine "$dir" --cpus "0:0:0 1:0:1 2:0:2"
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -Z -M 0 -D 0 -m 1m --mixes 2:1,0:1n \
  --json "$dir/r.json") >"$dir/out" 2>"$dir/err" || status=$?
((status == 0)) || { cat "$dir/out" "$dir/err"; fail "status $status"; }

announced=$(grep '^Mix ' "$dir/out" | paste -sd';')
[[ $announced == "Mix 1 of 2: read 2 : write 1;Mix 2 of 2: read 0 : write 1, non-temporal" ]] ||
  fail "announced: $announced"
ratios=$(grep -E '^(Read|Write) Ratio: ' "$dir/out" | awk '{ print $NF }' | paste -sd' ')
[[ $ratios == "2 1 0 1" ]] || fail "ratios printed: $ratios"
/usr/bin/python3 - "$dir/r.json" <<'PY' || fail "records"
import json, sys
mixes = [m["mix"] for m in json.load(open(sys.argv[1]))["measurements"] if m["kind"] == "loaded_latency"]
# -D's injection delay belongs to the mix; without -D it is none.
assert mixes == [{"read": 2, "write": 1, "non_temporal": False, "delay": 0},
                 {"read": 0, "write": 1, "non_temporal": True, "delay": 0}], mixes
PY
/usr/bin/python3 "$here/check_result.py" --schema "$here/../../docs/result.schema.json" \
  --stdout "$dir/out" --stderr "$dir/err" "$dir/r.json"
echo "ok: two mixes, two runs in order, console and document agree"
