#!/usr/bin/env bash
# Firmware figures, the cache-size warning and the node matrix, end to end.
# On the staged machine (HMAT figures, a 32 MiB shared last-level cache):
# -I prints them only with --firmware; a latency run puts them beside the
# measured figure, warns where the measurement is far off and of the small
# buffer, and its JSON document holds the staged topology as -I prints it.
# On this machine: --matrix -Y gives a one-cell table equal to the console.
set -uo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
source "$here/latency_lib.sh"
require_staging
require_jsonschema
check_result=(/usr/bin/python3 "$here/check_result.py" --schema "$here/../../docs/result.schema.json")
strip() { sed 's/\x1b\[[0-9;]*m//g' "$@"; }

make_staging_dir dir
stage_fake_machine "$dir" --hmat --caches 32768K
run() { (cd "$dir" && run_in_fake_machine "$dir" "$mivo" "$@"); }

run -I >"$dir/info" 2>"$dir/info.err" || fail "-I: exit status $?"
diff -u "$here/expected/system_info.txt" "$dir/info" || fail "-I changed with firmware figures staged"
run -I --firmware >"$dir/firmware" 2>&1 || fail "-I --firmware: exit status $?"
diff -u <(cat "$here/expected/system_info.txt" "$here/expected/system_info_firmware.txt") \
  "$dir/firmware" || fail "-I --firmware: not the system information and the staged figures"
echo "ok: -I prints the staged firmware figures with --firmware only"

run -Y -M 0 -m 16m --firmware --json "$dir/r.json" >"$dir/out" 2>"$dir/err" ||
  { cat "$dir/out" "$dir/err"; fail "-Y -M 0 --firmware: exit status $?"; }
strip "$dir/out" >"$dir/out.txt"
strip "$dir/err" >"$dir/err.txt"
"${check_result[@]}" --info "$dir/info" --stdout "$dir/out.txt" --stderr "$dir/err.txt" \
  "$dir/r.json" || { cat "$dir/out.txt" "$dir/err.txt"; fail "staged run: document"; }
grep -qF "[MIVO Warning] Memory #0: the buffer of 16.00 MiB is smaller than four times the last-level cache of 32.00 MiB" \
  "$dir/err.txt" || { cat "$dir/err.txt"; fail "no cache-size warning"; }
/usr/bin/python3 - "$dir/r.json" "$dir/out.txt" "$dir/err.txt" <<'PY' || fail "staged run: firmware figures"
import json, re, sys
d = json.load(open(sys.argv[1]))
out, err = open(sys.argv[2]).read(), open(sys.argv[3]).read()
lat = [m for m in d["measurements"] if m["kind"] == "latency"]
assert lat, "no latency measurement"
printed = re.findall(r"^Firmware   : read latency 1 ns, measured \+?(-?\S+) %$", out, re.M)
assert printed == [f"{m['firmware']['deviation_percent']:.2f}" for m in lat], printed
for m, p in zip(lat, printed):
    # 1 ns stated: the deviation is (average - 1) / 1 * 100.
    assert f"{(m['average_ns'] - 1) * 100:.2f}" == p, (m["average_ns"], p)
    assert m["firmware"]["mem_node"] == 0 and m["firmware"]["initiators"] == [0]
    # Warned only above 1.5 times the stated 1 ns: a prefetched sequential
    # chain can read faster than that.
    warned = f"Node 0: measured latency {m['average_ns']:.2f} ns from node 0" in err
    assert warned == (m["average_ns"] > 1.5), (m["average_ns"], err)
assert [(f["mem_node"], f["access_class"]) for f in d["topology"]["firmware"]] == \
    [(0, 0), (3, 0), (3, 1)], d["topology"]["firmware"]
PY
expect_registers_restored "$dir"
echo "ok: the staged latency run shows and records the firmware figures and warns"

# Bandwidth beside firmware figures: the load worker runs on processor 1 of
# node 2, so node 0 states 200000 MB/s for node 2 as well here (class 1); the
# deviation is (average - 200000) / 200000 * 100, and below half of it warns.
class1=$dir/sys/devices/system/node/node0/access1/initiators
mkdir -p "$class1"
ln -s ../../../node2 "$class1/node2"
echo 200000 >"$class1/read_bandwidth"
run -B -M 0 -m 16m -i 5 --firmware --json "$dir/b.json" >"$dir/bw" 2>"$dir/bw.err" ||
  { cat "$dir/bw" "$dir/bw.err"; fail "-B -M 0 --firmware: exit status $?"; }
strip "$dir/bw" >"$dir/bw.txt"
strip "$dir/bw.err" >"$dir/bw.err.txt"
"${check_result[@]}" "$dir/b.json" || fail "staged bandwidth run: document"
/usr/bin/python3 - "$dir/b.json" "$dir/bw.txt" "$dir/bw.err.txt" <<'PY' || { cat "$dir/bw.txt" "$dir/bw.err.txt"; fail "staged bandwidth run: firmware figures"; }
import json, re, sys
d = json.load(open(sys.argv[1]))
out, err = open(sys.argv[2]).read(), open(sys.argv[3]).read()
bw = [m for m in d["measurements"] if m["kind"] == "bandwidth"]
averages = re.findall(r"^Avg\. BW: ([0-9.]+) MB/s$", out, re.M)
printed = re.findall(r"^Firmware   : read bandwidth 200000 MB/s, measured ([+-]\S+) %$", out, re.M)
assert len(bw) == len(averages) == len(printed) == 1, (len(bw), averages, printed)
average = float(averages[0])
assert abs(bw[0]["average_mbps"] - average) < 0.01, (bw[0]["average_mbps"], average)
assert printed[0] == f"{(average - 200000) / 200000 * 100:+.2f}", (printed, average)
assert f"{bw[0]['firmware']['deviation_percent']:+.2f}" == printed[0], bw[0]["firmware"]
warned = f"Node 0: measured bandwidth {average:.2f} MB/s from node 2 is below half" in err
assert warned == (average < 100000), (average, err)
assert any(w.startswith("Node 0: measured bandwidth") for w in d["warnings"]) == warned, d["warnings"]
PY
echo "ok: the staged bandwidth run shows and records the firmware figure and warns below half"

# This machine: one node, so a one-cell matrix, local.
work=$(mktemp -d)
trap 'rm -rf "$work"; staging_cleanup' EXIT
(cd "$work" && "$mivo" -Y --matrix -m 16m -V 0 --json "$work/m.json") >"$work/out" 2>"$work/err" ||
  { cat "$work/out" "$work/err"; fail "--matrix -Y: exit status $?"; }
"${check_result[@]}" "$work/m.json" || fail "--matrix: document does not validate"
/usr/bin/python3 - "$work/m.json" "$work/out" <<'PY' || { cat "$work/out"; fail "--matrix table"; }
import json, re, sys
d = json.load(open(sys.argv[1]))
out = open(sys.argv[2]).read()
burst_random = re.findall(r"^Start Burst Latency \(Random\).*?^Avg\.  : (\S+) ns$", out, re.M | re.S)
assert len(burst_random) == 1, burst_random
table = re.search(r"^Latency matrix: burst random average latency in ns, \* marks the local node\n"
                  r"cpu-node \\ mem-node +0\n0 +\* (\S+)$", out, re.M)
assert table and table.group(1) == burst_random[0], (table, burst_random)
m = d["matrices"]
assert len(m) == 1 and m[0]["cpu_nodes"] == [0] and m[0]["mem_nodes"] == [0], m
assert f"{m[0]['cells'][0][0]:.2f}" == burst_random[0] and m[0]["firmware"] == [[None]], m
PY
echo "ok: --matrix -Y on one node: a local cell equal to the burst random average"
