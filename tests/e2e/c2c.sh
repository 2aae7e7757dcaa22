#!/usr/bin/env bash
# --c2c on the fake machine's two processors: the run says what it will
# measure, the one pair's one-way time is plausible (10 ns .. 2 us), and the
# console's tables and the document agree and validate; the same for
# --c2c-mode=message; --cache-groups=measure runs the handoffs before the
# command its option sizes.
set -euo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
require_staging
require_jsonschema

make_staging_dir dir
stage_fake_machine "$dir"
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" --c2c --json "$dir/r.json") \
  >"$dir/out" 2>"$dir/err" || status=$?
((status == 0)) || { cat "$dir/out" "$dir/err"; fail "status $status"; }

grep -qx 'processors : 0-1 (2)' "$dir/out" || { cat "$dir/out"; fail "no processors line"; }
grep -qE '^pairs      : 1, about [0-9.]+ s$' "$dir/out" || fail "no expected time"
/usr/bin/python3 - "$dir/r.json" <<'PY' || fail "implausible pair"
import json, sys
(m,) = [m for m in json.load(open(sys.argv[1]))["measurements"] if m["kind"] == "c2c"]
(pair,) = m["pairs"]
assert pair["cpus"] == [0, 1], pair
assert pair["samples"] == m["rounds"], pair
assert 10 < pair["median_ns"] < 2000 and pair["p99_ns"] >= pair["median_ns"], pair
PY
/usr/bin/python3 "$here/check_result.py" --schema "$here/../../docs/result.schema.json" \
  --stdout "$dir/out" --stderr "$dir/err" "$dir/r.json"
grep -qx 'Cache groups, sysfs   : .*' "$dir/out" && grep -qx 'Cache groups, measured: .*' "$dir/out" ||
  fail "no cache group lines"

# The two-line form: its heading, its mode in the document, its figure keyed apart.
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" --c2c --c2c-mode=message --json "$dir/m.json") \
  >"$dir/m.out" 2>"$dir/m.err" || status=$?
((status == 0)) || { cat "$dir/m.out" "$dir/m.err"; fail "message: status $status"; }
grep -q '^Core-to-core message latency \[ns\]' "$dir/m.out" || fail "no message heading"
/usr/bin/python3 - "$dir/m.json" <<'PY' || fail "message document"
import json, sys
d = json.load(open(sys.argv[1]))
(m,) = [m for m in d["measurements"] if m["kind"] == "c2c"]
assert m["mode"] == "message", m
assert 10 < m["pairs"][0]["median_ns"] < 2000, m["pairs"]
assert m["measured_groups"]["found"] is False, m["measured_groups"]  # one pair: no gap
(f,) = [f for f in d["figures"] if f["key"]["kind"] == "c2c" and f["figure"] == "median_ns"]
assert f["key"]["mode"] == "message", f
PY
/usr/bin/python3 "$here/check_result.py" --schema "$here/../../docs/result.schema.json" \
  --stdout "$dir/m.out" --stderr "$dir/m.err" "$dir/m.json"

# --cache-groups=measure: the handoffs first, then the command's own
# measurement, both in one document. The one pair tells no groups apart, so
# a later run refuses that document as a source of groups.
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -Y -M 0 -m 1m --cache-groups=measure \
  --json "$dir/g.json") >"$dir/g.out" 2>"$dir/g.err" || status=$?
((status == 0)) || { cat "$dir/g.out" "$dir/g.err"; fail "measure: status $status"; }
c2c_at=$(grep -n '^Measure core-to-core handoff latency$' "$dir/g.out" | cut -d: -f1)
latency_at=$(grep -n '^Measure Memory Latency$' "$dir/g.out" | cut -d: -f1)
[[ -n $c2c_at && -n $latency_at ]] && ((c2c_at < latency_at)) ||
  { cat "$dir/g.out"; fail "measure: the handoffs do not come first"; }
/usr/bin/python3 - "$dir/g.json" <<'PY' || fail "measure document"
import json, sys
kinds = [m["kind"] for m in json.load(open(sys.argv[1]))["measurements"]]
assert kinds[0] == "c2c" and "latency" in kinds[1:], kinds
PY
/usr/bin/python3 "$here/check_result.py" --schema "$here/../../docs/result.schema.json" \
  --stdout "$dir/g.out" --stderr "$dir/g.err" "$dir/g.json"
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -Y -M 0 -m 1m --cache-groups="$dir/g.json" \
  --plan) >"$dir/p.out" 2>"$dir/p.err" || status=$?
((status == 1)) && grep -qF "Cannot take the cache groups of '$dir/g.json': its core-to-core records tell no cache groups apart." "$dir/p.err" ||
  { cat "$dir/p.out" "$dir/p.err"; fail "a document without groups: status $status"; }
echo "ok: one pair, its one-way time in the console and the document, in either mode; measured groups first"
