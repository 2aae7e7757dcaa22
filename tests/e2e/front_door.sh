#!/usr/bin/env bash
# The front door on the fake two-processor machine: every bad command line
# below is refused with status 1 and a message naming what is wrong, before
# the clock test (so the whole table takes seconds); the long help lists the
# extensions; -I --json writes a topology document the schema accepts.
set -euo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
require_staging
require_jsonschema

make_staging_dir dir
stage_fake_machine "$dir"

# status | stream | fragment | environment and arguments
cases=$(cat <<'TABLE'
1 | err | Unsupported argument: --jsn. Did you mean --json? | -Y --jsn x.json
1 | err | Unsupported argument: -Q. See mivo --help for the options. | -Y -Q
1 | err | Missing value: -m needs a value. | -Y -m
1 | err | Unexpected word 'stray': mivo reads only options and their values. | -Y stray
1 | err | its value is written attached, as --sweep=4k:1m. | -Y --sweep 4k:1m
1 | err | Unsupported argument: --mem is ambiguous: --mem_size, --memnode. | -Y --mem 1g
1 | err | Invalid memory-size. (mem_size <= | -Y -m 999999g
1 | err | Invalid memory-size. (mem_size <= | -Y -M 0 -m 999999g
1 | err | -A measures every memory-only node: it can't be used with -M. | -Y -A -M 0
1 | err | Cannot write the log files of -o '/nonexistent/dir/run': directory /nonexistent/dir does not exist | -B -o /nonexistent/dir/run
1 | err | --mixes compares latency under load, but no processor is left for load threads | -Z --mixes 1:0,2:1
1 | err | --c2c needs two processors or more; the choice leaves 1. | --c2c --c2c-every=2
1 | err | Cannot write the JSON result to '/nonexistent/I.json' | -I --json /nonexistent/I.json
1 | err | [MIVO Error] Unsupported argument: -Q | NO_COLOR=1 -Y -Q
1 | err | [MIVO Error] Unsupported argument: -Q | --no-color -Y -Q
0 | out | EXTENSIONS (long options only) | --help
0 | out | --c2c-every=N | --help
0 | out | --sweep[=FROM:TO] | -Y --help
0 | out | --mixes=LIST | -Z --help
TABLE
)

start=$SECONDS
while IFS='|' read -r status stream fragment words; do
  status=${status// /} stream=${stream// /}
  fragment=${fragment# } fragment=${fragment% }
  read -ra args <<<"$words"
  environment=()
  while [[ ${args[0]} == *=* ]]; do environment+=("${args[0]}"); args=("${args[@]:1}"); done
  got=0
  (cd "$dir" && run_in_fake_machine "$dir" env "${environment[@]}" "$mivo" "${args[@]}") \
    >"$dir/out" 2>"$dir/err" </dev/null || got=$?
  ((got == status)) || { cat "$dir/out" "$dir/err"; fail "$words: status $got, not $status"; }
  grep -qF -- "$fragment" "$dir/$stream" ||
    { cat "$dir/$stream"; fail "$words: no '$fragment' on std$stream"; }
  if ((status == 1)); then
    ! grep -q "MIVO START" "$dir/out" || fail "$words: measured before refusing"
  fi
done <<<"$cases"
# Each accepted command line spends seconds in the clock test; none of these may.
((SECONDS - start < 60)) || echo "note: the table took $((SECONDS - start)) s"

# Every buffer a run maps at once is held against all the memory there is:
# the load worker's two halves of three quarters of MemTotal each are
# refused, with the largest -m that fits, before the clock test.
total_kb=$(awk '$1 == "MemTotal:" {print $2}' /proc/meminfo)
got=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -B -m "$((total_kb * 3 / 4 / 1024))m") \
  >"$dir/out" 2>"$dir/err" </dev/null || got=$?
((got == 1)) || { cat "$dir/out" "$dir/err"; fail "-B past the memory: status $got, not 1"; }
grep -qF "mapped at once (bandwidth: buffers first touch), more than the " "$dir/err" ||
  fail "-B past the memory: $(cat "$dir/err")"
grep -qF -- "-m $((total_kb / 2048))m or less fits." "$dir/err" ||
  fail "-B past the memory names no fitting -m: $(cat "$dir/err")"
! grep -q "MIVO START" "$dir/out" || fail "-B past the memory: measured before refusing"

# -h alone stays the classic help, without the extensions.
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -h) >"$dir/out" 2>/dev/null
! grep -q "EXTENSIONS" "$dir/out" || fail "-h lists the extensions"

(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -I --json "$dir/I.json") \
  >"$dir/info" 2>"$dir/err" || fail "-I --json: $(cat "$dir/err")"
/usr/bin/python3 "$here/check_result.py" --schema "$here/../../docs/result.schema.json" \
  --info "$dir/info" --stderr "$dir/err" "$dir/I.json"
/usr/bin/python3 - "$dir/I.json" <<'PY' || fail "topology document"
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["measurements"] == [] and doc["host"]["tsc_hz"] is None, doc
nodes = {node["id"]: node for node in doc["topology"]["nodes"]}
assert nodes[0]["cpus"] == [0] and nodes[3]["memory_only"] and not nodes[1]["online"], nodes
PY
echo "ok: bad input and buffers past the memory refused before the clock test, long help, -I --json"
