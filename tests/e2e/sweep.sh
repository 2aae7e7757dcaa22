#!/usr/bin/env bash
# --sweep on the fake machine, whose processors share a staged 512 KiB
# last-level cache beside a 32 KiB first level: one table row per working
# set, four per doubling from 4 KiB to 1 MiB, each named by the level that
# holds it, and a document that validates and holds the table's figures.
set -euo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
require_staging
require_jsonschema

make_staging_dir dir
stage_fake_machine "$dir" --caches 512K
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -Y -M 0 --sweep=4k:1m --json "$dir/r.json" -V 0) \
  >"$dir/out" 2>"$dir/err" || status=$?
((status == 0)) || { cat "$dir/out" "$dir/err"; fail "status $status"; }

levels=$(grep '^Levels     : ' "$dir/out") || fail "no levels line"
[[ $levels == "Levels     : L1 up to 32.00 KiB, L3 up to 512.00 KiB, then memory" ]] ||
  fail "levels: $levels"
# level of each row: 4 KiB .. 32 KiB are L1 (13 rows), up to 512 KiB L3 (16), the rest memory (4).
rows=$(awk '/^ +[0-9.]+ (KiB|MiB) +[0-9]+ / { print $NF }' "$dir/out" | uniq -c | awk '{ print $2 ":" $1 }' | paste -sd' ')
[[ $rows == "L1:13 L3:16 memory:4" ]] || { cat "$dir/out"; fail "rows by level: $rows"; }
/usr/bin/python3 "$here/check_result.py" --schema "$here/../../docs/result.schema.json" \
  --stdout "$dir/out" --stderr "$dir/err" "$dir/r.json"
echo "ok: a sweep of 33 working sets, named by level, in the console and the document"
