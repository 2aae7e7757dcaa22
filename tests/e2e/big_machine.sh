#!/usr/bin/env bash
# mivo on a staged machine of 256 processors in 8 sub-NUMA nodes and two
# memory-only nodes (tests/e2e/staging_big.sh): the system information and
# firmware figures read as the layout says, processor and node options take
# ids past 63 and 127 and refuse the offline one, and --plan plans every
# command by value. The host has none of these processors, so
# nothing here measures.
set -euo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
source "$here/staging_big.sh"
require_staging

make_staging_dir dir
stage_big_machine "$dir"
require_staged_path "$dir" /sys/firmware/acpi/tables "the fake SRAT table"
run() { (cd "$dir" && run_in_fake_machine "$dir" "$mivo" "$@"); }

run -I >"$dir/info" 2>"$dir/info.err" || { cat "$dir/info.err"; fail "-I: exit status $?"; }
[[ ! -s $dir/info.err ]] || { cat "$dir/info.err"; fail "-I wrote to standard error"; }
run -I --firmware >"$dir/firmware" 2>&1 || fail "-I --firmware: exit status $?"

# The expected outline is worked out here from the layout, not read back.
/usr/bin/python3 - "$dir/info" "$dir/firmware" <<'PY' || fail "system information"
import re, sys
info, firmware = open(sys.argv[1]).read(), open(sys.argv[2]).read()

def blocks(text, first):
    return [dict(re.findall(r"^(\S[^:]*?)\s*: ?(.*)$", b, re.M))
            for b in text.split("-" * 40) if b.strip().startswith(first)]

def ranges(ids):
    out, ids = [], sorted(ids)
    for i in ids:
        if out and out[-1][1] == i - 1: out[-1][1] = i
        else: out.append([i, i])
    return ",".join(f"{a}-{b}" if a != b else f"{a}" for a, b in out)

nodes = blocks(info, "numa_id")
assert [int(n["numa_id"]) for n in nodes] == list(range(10)), nodes
for n in nodes:
    node = int(n["numa_id"])
    assert n["is_online"] == "1", n
    if node < 8:
        first = 16 * node
        cpus = set(range(first, first + 16)) | set(range(first + 128, first + 144))
        cpus.discard(70)  # offline: listed by its node, never used
        assert (n["has_cpu"], n["local_id"], n["cpu list"]) == ("1", str(node), ranges(cpus)), n
    else:
        # A memory-only node is served by the first node of its own package.
        assert (n["has_cpu"], n["local_id"], n["cpu list"]) == ("0", str(4 * (node - 8)), ""), n

srat = blocks(info, "Index")
assert [(int(s["Proximity Domain"]), int(s["Logical Node"])) for s in srat] == \
    [(p, p) for p in range(10)], srat
assert all(int(s["Base Address"], 16) == (4 + 64 * i) << 30 and
           int(s["Address Length"], 16) == 64 << 30 for i, s in enumerate(srat)), srat

hmat = blocks(firmware.split("Firmware Memory Performance (HMAT)")[1], "numa_id")
assert [(h["numa_id"], h["access class"][0], h["initiators"], h["read latency"])
        for h in hmat] == [("0", "0", "0", "90 ns"), ("4", "0", "4", "90 ns"),
                           ("8", "0", "0", "250 ns"), ("8", "1", "0", "260 ns"),
                           ("9", "0", "4", "250 ns"), ("9", "1", "4", "260 ns")], hmat
assert firmware.startswith(info), "-I --firmware does not begin with -I's text"
PY
echo "ok: -I and -I --firmware show 10 nodes, 255 of 256 processors, 10 ranges and 6 HMAT entries"

# Options that take processors or nodes, refused before anything is measured.
# Each row: status|message fragment|arguments.
while IFS='|' read -r want message args; do
  [[ -n $want ]] || continue
  status=0
  # shellcheck disable=SC2086
  run $args >"$dir/o" 2>&1 || status=$?
  [[ $status == "$want" ]] || { cat "$dir/o"; fail "[$args] status $status, not $want"; }
  grep -qF -- "$message" "$dir/o" || { cat "$dir/o"; fail "[$args] no \"$message\""; }
done <<'TABLE'
1|Invalid latency_cpu (0 <= latency_cpu < 256): 256|-Y -k 256
1|Invalid load_cpu. cpu70 is offline.|-B -l 64-127
1|Invalid load_cpu (0 <= load_cpu < 256): 300|-B -l 250-255,300
1|Invalid memnode.|-Y -M 10
TABLE
echo "ok: processor and node options refuse 256, 300, the offline 70 and node 10"

# --plan of every command on the large machine: the steps follow from its
# layout (samples, pair counts, core counts, matrix cells, targets), and the
# total is the sum of the steps. Probes the host cannot serve (processors
# and nodes it lacks) fall back to typical figures and say so.
while IFS='|' read -r name args; do
  [[ -n $name ]] || continue
  # shellcheck disable=SC2086
  run $args --plan --json "$dir/plan-$name.json" >"$dir/plan-$name.out" 2>&1 ||
    { cat "$dir/plan-$name.out"; fail "[$args --plan]: exit status $?"; }
done <<'TABLE'
latency|-L -A -m 64m
c2c|--c2c
c2c_cores|--c2c --c2c-per-core
scaling|-B --scaling -m 64m
matrix|--matrix -B -m 64m
loaded|-Z -M 9 -m 64m
TABLE
/usr/bin/python3 - "$dir" <<'PY' || fail "plans"
import json, math, re, sys
d = sys.argv[1]
def plan(name):
    doc = json.load(open(f"{d}/plan-{name}.json"))
    text = open(f"{d}/plan-{name}.out").read()
    steps = doc["plan"]["steps"]
    total = sum(s["seconds"] for s in steps)
    assert math.isclose(doc["plan"]["total_s"], total, rel_tol=1e-9), (name, total)
    printed = float(re.search(r"^total: about .* \(([0-9.]+) s\)$", text, re.M).group(1))
    assert abs(printed - total) < 0.01, (name, printed, total)
    assert "Plan of the run (nothing is measured)" in text, name
    assert len(re.findall(r"^\d+\. ", text, re.M)) == len(steps), name
    return steps, text

# -L -A: the two memory-only nodes, each from the first processor of the
# nearest node other than processor 0 (node 0: 1; node 4: 64), delayed then burst.
steps, text = plan("latency")
chases = [(s["target"], s["processors"], s["what"].split()[0]) for s in steps
          if s["measurement"] == "latency" and s["count"] > 0]
assert chases == [("Memory #0 (node 8)", "1", "delayed"), ("Memory #0 (node 8)", "1", "burst"),
                  ("Memory #1 (node 9)", "64", "delayed"), ("Memory #1 (node 9)", "64", "burst")], chases
assert "The machine probe failed (Failed to allocate memory on 8 node)" in text, text

# --c2c past 64 processors samples one processor per last-level cache (16 of
# them, the first of every 8 cores) unless asked for every core: 128 cores,
# processor 70 offline so its sibling 198 stands for its core.
for name, cpus in [("c2c", list(range(0, 128, 8))),
                   ("c2c_cores", [c for c in range(128) if c != 70] + [198])]:
    steps, _ = plan(name)
    (pairs,) = [s for s in steps if s["measurement"] == "core-to-core"]
    listed = []
    for part in pairs["processors"].split(","):
        a, _, b = part.partition("-")
        listed += list(range(int(a), int(b or a) + 1))
    assert listed == cpus, (name, pairs["processors"])
    assert pairs["count"] == len(cpus) * (len(cpus) - 1) // 2, (name, pairs["count"])

# --scaling past 16 load cores: 1, 2, 4, ... 128 and all 254 (255 online, less the main thread's).
steps, _ = plan("scaling")
counts = [int(s["what"].split()[2]) for s in steps if s["measurement"] == "scaling"]
assert counts == [1, 2, 4, 8, 16, 32, 64, 128, 254], counts

# --matrix -B: every processor node (8) against every memory node (10), one
# measurement each, on that row's processors.
steps, _ = plan("matrix")
cells = [(s["processors"], s["target"]) for s in steps if s["what"] == "matrix samples"]
assert len(cells) == 80 and len(set(cells)) == 80, len(cells)
assert len({p for p, _ in cells}) == 8, {p for p, _ in cells}

# -Z on node 9's memory: the latency thread on node 4 (9's nearest) at
# processor 64; the load on every node's processors but its own core (64 and
# its second thread 192; 0 and 128 carry the same core number in the other
# package) and the offline 70; the main thread on 0; 15 points.
steps, _ = plan("loaded")
(search,) = [s for s in steps if s["what"].startswith("delay search")]
assert search["target"] == "Memory #0 (node 9)" and search["count"] == 15, search
assert search["processors"] == "1-63,65-69,71-191,193-255", search
PY
echo "ok: --plan on 256 processors: targets, sampled pairs, core counts, 80 matrix cells and totals"

# --survey --plan for 30 minutes: every processor node against its memory
# and the memory-only nodes from their nearest, until the cuts leave node 0
# (its bandwidth sweep with one load core), the two memory-only nodes and the
# matrices; c2c keeps its sample of 120 pairs; the total is the items' plus
# the clock test and the report's 15 s.
run --survey --budget=30m --plan --json "$dir/survey.json" >"$dir/survey.out" 2>&1 ||
  { cat "$dir/survey.out"; fail "--survey --plan: exit status $?"; }
/usr/bin/python3 - "$dir/survey.json" "$dir/survey.out" <<'PY' || fail "survey plan"
import json, re, sys
doc = json.load(open(sys.argv[1]))
text = open(sys.argv[2]).read()
s = doc["survey"]
items = [(i["kind"], " ".join(i["command_line"])) for i in s["items"]]
# The cuts are those of the documented order that change something here
# (c2c is sampled already), as far as the probe's figures make it go: at
# least to the other processor nodes, which alone would take hours.
order = [
    "sweep: working sets up to half the latency buffer, a tenth of the hops",
    "latency: a tenth of the hops, random chain only",
    "node matrix: burst latency only (-Y)",
    "bandwidth: the fewest one-second samples (-i 1)",
    "loaded latency: six fixed delays (0, 16, 64, 256, 1024, 8192) instead of the search",
    "sweep: the burst chase only (-Y)",
    "bandwidth sweep: the one-core curve only",
    "loaded latency of 2:1 non-temporal: only on the nearest node",
    "the other processor nodes: only the node matrix measures them",
    "loaded latency of 2:1 non-temporal",
    "the bandwidth matrix",
    "loaded latency: three fixed delays (0, 256, 8192)",
    "loaded latency of the memory-only nodes",
]
n = len(s["cuts"])
assert n >= 9 and s["cuts"] == order[:n], s["cuts"]
expected = [
    ("latency", "-L -m 256m --placement -C 0 -M 0"),
    ("sweep", "-Y --sweep=4k:128m -C 0 -M 0"),
    ("bandwidth", "-T -a --placement -C 0 -M 0 -i 1"),
    ("bandwidth sweep", "-T --sweep --placement -C 0 -M 0 -j 2"),
    ("loaded latency", "-Z -C 0 -M 0"),
    ("loaded latency", "-Z -r 2 -w 1 -n -C 0 -M 0"),
    ("latency", "-L -m 256m --placement -C 0 -M 8"),
    ("bandwidth", "-T -a --placement -C 0 -M 8 -i 1"),
    ("loaded latency", "-Z -C 0 -M 8"),
    ("latency", "-L -m 256m --placement -C 4 -M 9"),
    ("bandwidth", "-T -a --placement -C 4 -M 9 -i 1"),
    ("loaded latency", "-Z -C 4 -M 9"),
    ("matrix", "--matrix -Y"),
    ("matrix", "--matrix -B -i 1"),
    ("c2c", "--c2c"),
]
gone = {10: ["-Z -r 2 -w 1 -n -C 0 -M 0"], 11: ["--matrix -B -i 1"],
        13: ["-Z -C 0 -M 8", "-Z -C 4 -M 9"]}
for cut, words in gone.items():
    if n >= cut:
        expected = [item for item in expected if item[1] not in words]
assert items == expected, items
delays = [0, 256, 8192] if n >= 12 else [0, 16, 64, 256, 1024, 8192]
assert all(i["delays"] == delays for i in s["items"] if i["kind"] == "loaded latency"), s["items"]
assert re.findall(r"^cut to fit the budget: (.*)$", text, re.M) == s["cuts"]
fixed = s["total_s"] - sum(i["planned_s"] for i in s["items"])
assert 15 < fixed < 15 + 120, fixed  # the report's 15 s and the clock test
assert s["total_s"] <= s["budget_s"] == 1800 and s["least_s"] < s["total_s"], s
printed = float(re.search(r"^total: about .* \(([0-9.]+) s, clock test", text, re.M).group(1))
assert abs(printed - s["total_s"]) < 0.01, printed
(pairs,) = [st for st in doc["plan"]["steps"] if st["measurement"] == "core-to-core"]
assert pairs["count"] == 120, pairs
PY
echo "ok: --survey's plan on 256 processors for 30 minutes: its items, its cuts and its total"
