#!/usr/bin/env bash
# --page-size 2m against node 0's real 2 MiB pool, which the test sets and
# restores on every way out: an empty pool is refused before the clock test,
# naming the file to raise; a pool too small for the sized buffer is refused
# before measuring, with the pages needed and free; a pool large enough gives
# a buffer that --placement and the JSON document report as 100 % huge-page
# backed and 100 % on node 0. The pool is the machine's: nothing else may use
# or resize it meanwhile (bench/latency pages does).
set -uo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
schema="$here/../../docs/result.schema.json"
pool=/sys/devices/system/node/node0/hugepages/hugepages-2048kB
skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}
[[ $(id -u) == 0 ]] || skip "setting the 2 MiB pool of node 0 needs root"
[[ -w $pool/nr_hugepages ]] || skip "node 0 has no 2 MiB pool ($pool)"
/usr/bin/python3 -c 'import jsonschema' 2>/dev/null ||
  skip "python3-jsonschema is missing (scripts/deps.sh installs it)"
source "$here/require_memory.sh"
require_memory 512 "a 64 MiB buffer of 2 MiB pages"

old_pages=$(cat "$pool/nr_hugepages")
work=$(mktemp -d)
restore() {
  echo "$old_pages" >"$pool/nr_hugepages"
  rm -rf "$work"
}
trap restore EXIT
trap 'exit 1' INT TERM HUP

# set_pool N: node 0's pool holds N free pages, or the test is skipped.
set_pool() {
  echo "$1" >"$pool/nr_hugepages" 2>/dev/null
  local free
  free=$(cat "$pool/free_hugepages")
  ((free == $1)) || skip "node 0's 2 MiB pool holds $free free pages, not $1 (in use, or memory short)"
}

file_to_raise=/sys/devices/system/node/node0/hugepages/hugepages-2048kB/nr_hugepages

# An empty pool: refused while the command line is checked.
set_pool 0
start=$(date +%s%N)
"$mivo" -Y -M 0 -m 64m --page-size 2m >"$work/empty.out" 2>"$work/empty.err"
status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
((status == 1)) || { cat "$work/empty.out" "$work/empty.err"; fail "empty pool: exit status $status"; }
grep -qF "Not enough 2 MiB huge pages on node 0 for --page-size 2m: 32 needed, 0 free. Raise $file_to_raise." \
  "$work/empty.err" || { cat "$work/empty.err"; fail "empty pool: message"; }
# The clock test alone takes seconds.
((elapsed_ms < 2500)) || fail "empty pool refused only after $elapsed_ms ms"
! grep -q "MIVO START" "$work/empty.out" || fail "empty pool: refused after the start banner"
echo "ok: an empty pool is refused in $elapsed_ms ms, naming $file_to_raise"

# 8 free pages for a 64 MiB buffer (32 pages): refused once sized, before measuring.
set_pool 8
"$mivo" -Y -M 0 -m 64m --page-size 2m -V 0 >"$work/short.out" 2>"$work/short.err"
status=$?
((status == 1)) || { cat "$work/short.out" "$work/short.err"; fail "short pool: exit status $status"; }
grep -qF "Not enough 2 MiB huge pages on node 0 for --page-size 2m: 32 needed, 8 free. Raise $file_to_raise." \
  "$work/short.err" || { cat "$work/short.err"; fail "short pool: message"; }
! grep -q "Start Burst Latency" "$work/short.out" || fail "short pool: refused only after measuring"
echo "ok: a pool of 8 pages is refused before measuring: 32 needed, 8 free"

# A pool with room: the buffer is all huge pages, all on node 0.
set_pool 40
mkdir "$work/run"
(cd "$work/run" && "$mivo" -Y -M 0 -m 64m --page-size 2m --placement -V 0 --json "$work/run/r.json" \
  >"$work/run.out" 2>"$work/run.err")
status=$?
((status == 0)) || { cat "$work/run.out" "$work/run.err"; fail "pool of 40: exit status $status"; }
grep -qxF "Placement  : 100.00 % of 1024 sampled pages on node 0; huge pages back 100.00 % (64.00 of 64.00 MiB)" \
  "$work/run.out" || { cat "$work/run.out"; fail "pool of 40: placement line"; }
/usr/bin/python3 "$here/check_result.py" --schema "$schema" --stdout "$work/run.out" \
  --stderr "$work/run.err" "$work/run/r.json" || fail "pool of 40: the document does not match"
/usr/bin/python3 - "$work/run/r.json" <<'PY' || fail "pool of 40: placement in the document"
import json, sys
measurements = json.load(open(sys.argv[1]))["measurements"]
# Sequential and random chains, or random alone where the prefetchers stay on.
assert [m["kind"] for m in measurements] in (["latency"], ["latency"] * 2), len(measurements)
for m in measurements:
    p = m["placement"]
    assert p["page_size"] == "2m" and p["intended_node"] == 0, p
    assert p["buffer_bytes"] == 64 << 20 and p["huge_page_bytes"] == 64 << 20, p
    assert p["huge_page_percent"] == 100 and p["on_intended_node_percent"] == 100, p
    assert p["sampled_pages"] == 1024 and p["unplaced_pages"] == 0, p
    assert p["nodes"] == [{"node": 0, "pages": 1024, "percent": 100.0}], p
PY
[[ $(cat "$pool/free_hugepages") == 40 ]] || fail "the run kept pages of the pool after it ended"
echo "ok: with 40 free pages the 64 MiB buffer is 100 % huge pages, 100 % on node 0"
