#!/usr/bin/env bash
# Guest of 16 processors (2 packages x 2 dies x 2 cores x 2 threads) and four
# nodes, two of them memory-only behind an HMAT: one boot runs each
# whole-machine measurement once, and its document is checked against the
# topology the guest kernel reports and against the runs it holds: every pair
# of processors once in the class its places give, the scaling rows in the
# order of -l, a cell per processor node and memory node with the firmware's
# figure only where that node is an initiator, and eleven interleave ratios.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
export MIVO=$1
VM_OUT=$PWD/out-wide

cmds=$(mktemp)
trap 'rm -f "$cmds"' EXIT
# Line 1: "CPU PACKAGE DIE CORE THREAD-SIBLINGS LLC-SHARERS" per processor.
# -l 0,1,2,4,8 keeps the main thread on 0 and adds a sibling, a processor of
# the same die, of the other die and of the other package, in that order.
# Emulated processors touch memory slowly and the sweep's eleven layouts
# take most of the boot: small buffers, and three load workers for the
# sweep, keep the boot near four minutes on a busy host.
cat >"$cmds" <<'EOF'
!for c in /sys/devices/system/cpu/cpu[0-9]*; do t=$c/topology; echo "${c##*cpu} $(cat $t/physical_package_id) $(cat $t/die_id) $(cat $t/core_id) $(cat $t/thread_siblings_list) $(cat $c/cache/index3/shared_cpu_list)"; done
--c2c --json c2c.json
-B --scaling -l 0,1,2,4,8 -m 4m -i 1 --json scaling.json
--matrix -B -m 4m -i 1 --json matrix.json
-B --interleave-sweep=0,3 -l 0-3 -m 4m -i 1 --json sweep.json
EOF
vm_boot wide "$VM_OUT" "$cmds" || exit 1

# check_document N NAME: runs the named check of the Python below on the
# document of the N-th command line, with the guest's topology at hand.
check_document() {
  /usr/bin/python3 - "$2" "$VM_OUT/$1/$2.json" "$VM_OUT/1/stdout" "$VM_OUT/$1/stdout" <<'PY'
import json, re, sys
from itertools import combinations

check, doc_path, topo_path, stdout_path = sys.argv[1:5]
problems = []
def expect(what, got, want):
    if got != want:
        problems.append(f"{what}: {got!r}, expected {want!r}")

def cpu_list(text):
    cpus = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus += range(int(first), int(last or first) + 1)
    return cpus

# The guest's own view; it must be the layout QEMU was asked for.
topo = {}
for line in open(topo_path):
    cpu, package, die, core, siblings, llc = line.split()
    topo[int(cpu)] = dict(package=int(package), die=int(die), core=int(core),
                          siblings=cpu_list(siblings), llc=cpu_list(llc))
expect("guest processors", sorted(topo), list(range(16)))
for cpu, place in topo.items():
    expect(f"cpu {cpu} package, die, siblings", (place["package"], place["die"], place["siblings"]),
           (cpu // 8, cpu // 4 % 2, [cpu & ~1, cpu | 1]))

def relation(a, b):
    if b in topo[a]["siblings"]: return "sibling"
    if b in topo[a]["llc"]: return "llc"
    if topo[a]["package"] == topo[b]["package"]: return "package"
    return "remote"

doc = json.load(open(doc_path))
expect("complete", doc["complete"], True)
records = doc["measurements"]
stdout = re.sub(r"\x1b\[[0-9;]*m", "", open(stdout_path).read())

if check == "c2c":
    (record,) = records
    places = {p["cpu"]: p for p in record["processors"]}
    expect("processors", sorted(places), list(range(16)))
    for cpu, p in places.items():
        expect(f"cpu {cpu} place", (p["node"], p["package"], p["die"], p["core"], p["siblings"],
                                    p["llc"]),
               (cpu // 8, topo[cpu]["package"], topo[cpu]["die"], topo[cpu]["core"],
                topo[cpu]["siblings"], min(topo[cpu]["llc"])))
    pairs = [tuple(sorted(p["cpus"])) for p in record["pairs"]]
    every = list(combinations(range(16), 2))
    expect("pairs missing, twice or extra",
           ([p for p in every if p not in pairs], len(pairs) - len(set(pairs)),
            sorted(set(pairs) - set(every))), ([], 0, []))
    counts = {}
    for p in record["pairs"]:
        a, b = p["cpus"]
        want = relation(a, b)
        counts[want] = counts.get(want, 0) + 1
        expect(f"pair {a},{b} class", p["relation"], want)
        expect(f"pair {a},{b} samples", p["samples"], record["rounds"])
        if not 0 < p["median_ns"] <= p["p99_ns"]:
            problems.append(f"pair {a},{b}: median {p['median_ns']}, 99th {p['p99_ns']}")
    # Per core 1 sibling pair; per die 4 pairs across its two cores; per
    # package 16 across its dies; 64 across the packages.
    expect("pairs per class", counts, {"sibling": 8, "llc": 16, "package": 32, "remote": 64})
    for label, name in (("SMT siblings", "sibling"), ("same last-level cache", "llc"),
                        ("same package", "package"), ("other package", "remote")):
        medians = [p["median_ns"] for p in record["pairs"] if p["relation"] == name]
        line = re.search(rf"^{label} *: (\d+) pairs, medians ([0-9.]+) to ([0-9.]+) ns$",
                         stdout, re.M)
        expect(f"{label} line", line and (int(line[1]), line[2], line[3]),
               (len(medians), f"{min(medians):.2f}", f"{max(medians):.2f}"))

elif check == "scaling":
    *counts, record = records
    expect("kinds", [r["kind"] for r in records], ["bandwidth"] * 4 + ["scaling"])
    added = [1, 2, 4, 8]
    expect("rows", [(r["cores"], r["cpus"]) for r in record["rows"]],
           [(k, added[:k]) for k in range(1, 5)])
    for k, (row, run) in enumerate(zip(record["rows"], counts), 1):
        expect(f"{k} cores: run's processors", (run["main_cpu"], run["worker_cpus"]),
               (0, added[:k]))
        expect(f"{k} cores: figure of its run", row["mbps"], run["average_mbps"])
    mbps = [r["mbps"] for r in record["rows"]]
    if min(mbps) <= 0:
        problems.append(f"figures {mbps}")
    expect("saturation", record["saturation_cores"],
           next(k for k, v in enumerate(mbps, 1) if v >= 0.95 * max(mbps)))

elif check == "matrix":
    (matrix,) = doc["matrices"]
    expect("rows and columns", (matrix["cpu_nodes"], matrix["mem_nodes"]), ([0, 1], [0, 1, 2, 3]))
    # Each memory node's firmware figures name one initiator: its own node
    # for 0 and 1, node 0 for 2 and node 1 for 3.
    expect("firmware", matrix["firmware"], [[20000, None, 5000, None], [None, 20000, None, 5000]])
    expect("runs", len(records), 8)
    cells = {}
    for run in records:
        row = {run["main_cpu"] // 8}
        if {cpu // 8 for cpu in run["worker_cpus"]} != row or len(run["worker_cpus"]) != 7:
            problems.append(f"run on {run['main_cpu']} and {run['worker_cpus']}")
        cells[(row.pop(), run["target"]["node"])] = run["average_mbps"]
    expect("cells", matrix["cells"], [[cells.get((r, c)) for c in range(4)] for r in range(2)])
    if not all(v and v > 0 for row in matrix["cells"] for v in row):
        problems.append(f"cells {matrix['cells']}")

elif check == "sweep":
    *runs, record = records
    expect("nodes", (record["kind"], record["node_a"], record["node_b"]),
           ("interleave_sweep", 0, 3))
    expect("ratios", [(r["percent_a"], r["percent_b"]) for r in record["rows"]],
           [(100 - 10 * i, 10 * i) for i in range(11)])
    expect("runs", [r["kind"] for r in runs], ["bandwidth", "latency"] * 11)
    for i, row in enumerate(record["rows"]):
        bandwidth, latency = runs[2 * i], runs[2 * i + 1]
        weights = [w for w in ((0, 10 - i), (3, i)) if w[1]]
        for run in bandwidth, latency:
            expect(f"row {i} layout", [(w["node"], w["weight"]) for w in run["target"]["weights"]],
                   weights)
        expect(f"row {i} figures", (row["bandwidth_mbps"], row["latency_ns"]),
               (bandwidth["average_mbps"], latency["average_ns"]))
        # Every layout runs from the same processors: -l for the bandwidth,
        # one of node 0, the nearest to node 0, for the latency.
        expect(f"row {i} processors", (bandwidth["main_cpu"], bandwidth["worker_cpus"],
                                       latency["cpu"] // 8), (0, [1, 2, 3], 0))
    bandwidths = [r["bandwidth_mbps"] for r in record["rows"]]
    expect("best row", record["best_row"], bandwidths.index(max(bandwidths)))
    # A 6.1 kernel publishes no interleave weights.
    expect("kernel weights", record["kernel_weights"], {"a": None, "b": None})

if problems:
    print("; ".join(problems))
sys.exit(1 if problems else 0)
PY
}

vm_check "the guest lists 16 processors" test "$(grep -c . "$VM_OUT/1/stdout")" == 16
for step in 2:c2c 3:scaling 4:matrix 5:sweep; do
  n=${step%%:*} name=${step#*:}
  vm_check "--$name run ends with status 0" vm_status_is "$n" 0
  vm_check "--$name document matches the guest's topology and its own runs" \
    check_document "$n" "$name"
done

vm_finish
