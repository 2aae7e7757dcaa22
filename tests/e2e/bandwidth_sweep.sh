#!/usr/bin/env bash
# --sweep with -B on the fake machine, whose processors 0 and 1 share a staged
# 512 KiB last-level cache beside a 32 KiB first level, with the latency
# sweep beside it (-Y): the bandwidth table has one row per working set of
# the one load worker, four per doubling from 16 KiB to 64 KiB, each named by
# its level; the document validates and holds the table's figures, the CSV
# export a rate and a rate per core per size, and the plot draws the
# document's curve, its levels and the latency sweep beside it.
set -euo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
require_staging
require_jsonschema

make_staging_dir dir
stage_fake_machine "$dir" --caches 512K
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -B -Y -F -M 0 --sweep=16k:64k \
  --json "$dir/r.json" --csv "$dir/r.csv") >"$dir/out" 2>"$dir/err" || status=$?
((status == 0)) || { cat "$dir/out" "$dir/err"; fail "status $status"; }

for line in "Measure Memory Bandwidth against working-set size" "Using Full Instruction" \
  "main thread cpu_id: 0" "working set: 16.00 KiB to 64.00 KiB per load worker, 9 sizes" \
  "load cores : 1" \
  "Bandwidth sweep (1 load core on 1, read 1 : write 0, 128 bit, whole lines, page size default)" \
  "Levels     : L1 up to 32.00 KiB, L3 up to 512.00 KiB, then memory per load worker"; do
  grep -qxF "$line" "$dir/out" || { cat "$dir/out"; fail "no line '$line'"; }
done
# Rows of the bandwidth table (size, MB/s, MB/s per core, level): 16 KiB to
# 32 KiB in the first level, the rest in the last.
table=$(sed -n '/^Bandwidth sweep (/,/^Measure Memory Latency/p' "$dir/out" |
  awk '/^ +[0-9.]+ KiB +[0-9]+\.[0-9][0-9] +[0-9]+\.[0-9][0-9]  / { print $1 " " $3 " " $4 " " $5 }')
rows=$(awk '{ print $4 }' <<<"$table" | uniq -c | awk '{ print $2 ":" $1 }' | paste -sd' ')
[[ $rows == "L1:5 L3:4" ]] || { cat "$dir/out"; fail "rows by level: $rows"; }

echo "$table" >"$dir/table"
/usr/bin/python3 - "$dir" "$here/../../docs/result.schema.json" "$here/../../scripts" <<'PY'
import csv, json, os, sys
import jsonschema

out_dir, schema_path, scripts = sys.argv[1:4]
table = [line.split() for line in open(os.path.join(out_dir, "table")).read().splitlines()]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


document = json.load(open(os.path.join(out_dir, "r.json")))
jsonschema.validate(document, json.load(open(schema_path)))
curves = [m for m in document["measurements"] if m["kind"] == "bandwidth_sweep"]
if len(curves) != 1:
    fail(f"{len(curves)} bandwidth sweeps")
curve = curves[0]
if (curve["cores"], curve["worker_cpus"], curve["main_cpu"]) != (1, [1], 0):
    fail(f"processors: {curve['cores']} {curve['worker_cpus']} {curve['main_cpu']}")
if (curve["mix"], curve["partial"], curve["width_bits"]) != (
        {"read": 1, "write": 0, "non_temporal": False}, False, 128):
    fail(f"kernel: {curve['mix']} {curve['partial']} {curve['width_bits']}")
if curve["levels"] != [{"name": "L1", "bytes": 32768}, {"name": "L3", "bytes": 524288},
                       {"name": "memory", "bytes": None}]:
    fail(f"levels: {curve['levels']}")
# Four sizes per doubling, each whole 256-byte steps of the load kernel.
sizes = [16384, 19456, 23040, 27392, 32768, 38912, 46336, 55040, 65536]
points = curve["points"]
if [p["bytes"] for p in points] != sizes:
    fail(f"sizes: {[p['bytes'] for p in points]}")
for p, row in zip(points, table):
    if not p["mbps"] > 0 or p["mbps_per_core"] != p["mbps"]:
        fail(f"rate of {p['bytes']}: {p['mbps']} {p['mbps_per_core']}")
    if [f"{p['mbps']:.2f}", f"{p['mbps_per_core']:.2f}", p["level"]] != row[1:]:
        fail(f"table row {row} against the document's {p}")
# The share of time lost is the curve's own, under no size.
rows = [r for r in csv.DictReader(open(os.path.join(out_dir, "r.csv")))
        if r["kind"] == "bandwidth_sweep" and r["figure"] != "lost_pct"]
exported = {(int(r["size"]), r["figure"]): float(r["value"]) for r in rows
            if r["cores"] == "1" and r["mix"] == "1:0" and r["lines"] == "full"}
expected = {(p["bytes"], f): p[f] for p in points for f in ("mbps", "mbps_per_core")}
if len(rows) != 18 or exported.keys() != expected.keys() or any(
        abs(exported[k] - v) > 1e-6 * v for k, v in expected.items()):
    fail(f"CSV rows: {rows}")

sys.path.insert(0, scripts)
import mivo_plot  # noqa: E402

drawn = []
mivo_plot.save = lambda figure, out, stem: drawn.append((stem, figure)) or [stem]
mivo_plot.plot_all(document, out_dir)
figures = dict(drawn)
if "bandwidth_sweep_0" not in figures:
    fail(f"plots: {sorted(figures)}")
left, right = figures["bandwidth_sweep_0"].axes
lines = {line.get_gid(): line for line in left.lines}
if (list(lines["curve-1"].get_xdata()) != sizes or
        list(lines["curve-1"].get_ydata()) != [p["mbps"] for p in points]):
    fail("the plotted curve is not the document's")
# The last level's 512 KiB lies beyond the sizes measured: no mark.
if sorted(g for g in lines if g.startswith("level-")) != ["level-1-32768"]:
    fail(f"level marks: {sorted(lines)}")
sweep, = [m for m in document["measurements"] if m["kind"] == "sweep"]
beside = {line.get_gid(): line for line in right.lines}["latency-average"]
if list(beside.get_ydata()) != [p["average_ns"] for p in sweep["points"]]:
    fail("the latency sweep beside it is not the document's")
PY
plots=$dir/plots
/usr/bin/python3 "$here/../../scripts/mivo-plot" "$dir/r.json" -o "$plots" >/dev/null
[[ -s $plots/bandwidth_sweep_0.png && -s $plots/bandwidth_sweep_0.svg ]] ||
  fail "mivo-plot wrote $(ls "$plots")"
echo "ok: a bandwidth sweep of 9 working sets, named by level, in the console, the document," \
  "the CSV figures and the plot"
