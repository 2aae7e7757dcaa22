#!/usr/bin/env bash
# --scaling on the fake machine's two processors: one count (the main thread
# takes the other processor), its ordinary bandwidth block, the table with
# the saturation point, and a document that validates and agrees with it.
set -euo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
require_staging
require_jsonschema

make_staging_dir dir
stage_fake_machine "$dir"
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -B --scaling -m 16m -i 1 --json "$dir/r.json") \
  >"$dir/out" 2>"$dir/err" || status=$?
((status == 0)) || { cat "$dir/out" "$dir/err"; fail "status $status"; }

grep -qx 'Load cores: 1 of 1' "$dir/out" || { cat "$dir/out"; fail "no count line"; }
# On a busy machine the one count may be disturbed: then no saturation point is
# chosen, and the console must say so rather than name one.
if grep -qx 'Saturation : none found, every count was disturbed or read above its cores. solo rates' \
  "$dir/out"; then
  /usr/bin/python3 - "$dir/r.json" <<'PY' || fail "no saturation named, yet a row is trusted"
import json, sys
doc = json.load(open(sys.argv[1]))
rows = [r for m in doc["measurements"] if m["kind"] == "scaling" for r in m["rows"]]
assert rows and all(r.get("disturbance", {}).get("disturbed") for r in rows), rows
PY
  echo "ok: the one count was disturbed here and no saturation point was named"
else
  grep -qx 'Saturation : 1 core reaches 95 % of the highest figure ([0-9.]* of [0-9.]* MB/s)' \
    "$dir/out" || fail "no saturation line"
fi
/usr/bin/python3 "$here/check_result.py" --schema "$here/../../docs/result.schema.json" \
  --stdout "$dir/out" --stderr "$dir/err" "$dir/r.json"
echo "ok: one count, its bandwidth block and the scaling table agree with the document"
