#!/usr/bin/env bash
# --prometheus FILE in a node exporter's textfile directory, scraped by a real
# Prometheus on loopback ports: the file passes promtool's lint, the server
# returns the document's figures in base units, a second run replaces the
# first run's file, an interrupted run leaves the last complete file, and the
# example rules load and fire as their own unit test says.
set -uo pipefail
mivo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}
bash "$repo/scripts/deps.sh" prometheus prometheus-node-exporter >/dev/null 2>&1 ||
  skip "the packages prometheus and prometheus-node-exporter cannot be installed"
for program in prometheus promtool prometheus-node-exporter; do
  command -v "$program" >/dev/null || skip "$program is not available"
done
(($(getconf _NPROCESSORS_ONLN) >= 2)) || skip "bandwidth needs two processors"
[[ $(id -u) == 0 ]] && renice -n -20 -p $$ >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
textfile="$work/textfile"
prom="$textfile/mivo.prom"
mkdir "$textfile"

run() {  # NAME ARGS...: one complete run into $prom, its document as $work/NAME.json
  local name=$1
  shift
  local status=0
  (cd "$work" && "$mivo" "$@" -m 16m -V 0 --json "$work/$name.json" --prometheus "$prom" \
    >"$work/$name.out" 2>"$work/$name.err") || status=$?
  ((status == 0)) || { cat "$work/$name.out" "$work/$name.err"; fail "$name: exit status $status"; }
}
# The gauges a document's figures make, as "name{labels} value" with the
# labels sorted; the extra labels (job, instance) of a scrape are left out.
expected_series() {
  /usr/bin/python3 - "$1" <<'PY'
import json, sys
units = {"ns": ("mivo_latency_seconds", lambda v: v / 1e9),
         "MB/s": ("mivo_bandwidth_bytes_per_second", lambda v: v * 1e6),
         "%": ("mivo_lost_time_ratio", lambda v: v * 1 / 100)}
names = {"target": "node"}
for f in json.load(open(sys.argv[1]))["figures"]:
    if f["unit"] not in units:
        continue
    name, convert = units[f["unit"]]
    labels = {names.get(k, k): v for k, v in f["key"].items() if v}
    labels["figure"] = f["figure"]
    labels["disturbed"] = "true" if f.get("disturbed") else "false"
    print(name + "{" + ",".join(f'{k}="{v}"' for k, v in sorted(labels.items())) + "} " +
          repr(convert(f["value"])))
PY
}
file_series() {
  /usr/bin/python3 - "$1" <<'PY'
import re, sys
for line in open(sys.argv[1]):
    if line.startswith("#"):
        continue
    m = re.fullmatch(r'(\w+)\{(.*)\} (\S+)\n', line)
    labels = sorted(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m.group(2)))
    print(m.group(1) + "{" + ",".join(f'{k}="{v}"' for k, v in labels) + "} " +
          repr(float(m.group(3))))
PY
}

# Two runs one after the other: the file holds the second run's figures only.
run first -Y
run second -B -Y -i 1 -j 2
lint=$(promtool check metrics <"$prom" 2>&1) || fail "promtool check metrics: $lint"
[[ -z $lint ]] || fail "promtool check metrics finds: $lint"
expected_series "$work/second.json" | sort >"$work/expected"
file_series "$prom" | sort >"$work/exported"
diff "$work/expected" "$work/exported" || fail "the file does not hold the second run's figures"
grep -q '^mivo_bandwidth_bytes_per_second{' "$work/expected" &&
  grep -q '^mivo_latency_seconds{' "$work/expected" || fail "no latency and bandwidth figures"
echo "ok: the second run replaced the first run's file with its own figures, lint-free"

# SIGTERM in the middle of a latency measurement.
cp "$prom" "$work/complete.prom"
(cd "$work" && exec "$mivo" -Y -m 16m --prometheus "$prom" >"$work/term.out" 2>"$work/term.err") &
pid=$!
pids+=("$pid")
for ((i = 0; i < 1200; i++)); do
  grep -q "access pattern to measure latency" "$work/term.out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "access pattern to measure latency" "$work/term.out" || fail "the latency run did not start"
kill -TERM "$pid"
wait "$pid"
status=$?
((status == 0)) || fail "interrupted run: exit status $status"
! grep -q "DONE" "$work/term.out" || fail "SIGTERM arrived after the run"
cmp -s "$prom" "$work/complete.prom" || fail "an interrupted run changed the last complete file"
[[ $(ls -A "$textfile") == mivo.prom ]] || fail "the textfile directory holds: $(ls -A "$textfile")"
echo "ok: an interrupted run leaves the last complete file and nothing else"

lint=$(promtool check rules "$repo/docs/mivo.rules.yml" 2>&1) || fail "promtool check rules: $lint"
out=$(cd "$repo/tests/testdata" && promtool test rules mivo_rules_test.yml 2>&1) ||
  fail "the example rules do not behave as their test says: $out"
echo "ok: the example rules pass promtool's check and their unit test"

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# GET PATH from a loopback port; empty output when nothing answers yet.
get() {
  /usr/bin/python3 - "$1" <<'PY' 2>/dev/null
import sys, urllib.request
with urllib.request.urlopen("http://127.0.0.1:" + sys.argv[1], timeout=5) as r:
    sys.stdout.write(r.read().decode())
PY
}
# Waits up to 60 s for PATH to answer with a body that CHECK (python on
# stdin's JSON or text) accepts.
wait_for() {
  local path=$1 check=$2 body
  for ((i = 0; i < 120; i++)); do
    body=$(get "$path")
    if [[ -n $body ]] && /usr/bin/python3 -c "$check" <<<"$body" 2>/dev/null; then return 0; fi
    sleep 0.5
  done
  echo "$body" >"$work/last_body"
  return 1
}

exporter_port=$(free_port)
prometheus-node-exporter --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$textfile" --web.disable-exporter-metrics \
  --web.listen-address="127.0.0.1:$exporter_port" >"$work/exporter.log" 2>&1 &
pids+=($!)
wait_for "$exporter_port/metrics" 'import sys; assert "mivo_latency_seconds{" in sys.stdin.read()' ||
  { cat "$work/exporter.log"; fail "the node exporter does not serve the file"; }

prometheus_port=$(free_port)
cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $repo/docs/mivo.rules.yml
scrape_configs:
  - job_name: mivo
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
EOF
(cd "$work" && exec prometheus --config.file="$work/prometheus.yml" \
  --storage.tsdb.path="$work/tsdb" --web.listen-address="127.0.0.1:$prometheus_port" \
  >"$work/prometheus.log" 2>&1) &
pids+=($!)

# The server returns every figure of the document, in base units, and the
# textfile collector read the file without error.
query_check=$(cat <<PY
import json, sys
expected = set(open("$work/expected").read().split("\n")) - {""}
got = set()
for r in json.load(sys.stdin)["data"]["result"]:
    m = {k: v for k, v in r["metric"].items() if k not in ("job", "instance")}
    name = m.pop("__name__")
    got.add(name + "{" + ",".join(f'{k}="{v}"' for k, v in sorted(m.items())) + "} " +
            repr(float(r["value"][1])))
assert got == expected, (got ^ expected)
PY
)
wait_for "$prometheus_port/api/v1/query?query=%7B__name__%3D~%22mivo_.%2A%22%7D" "$query_check" ||
  { cat "$work/prometheus.log" "$work/last_body"; fail "Prometheus does not return the document's figures"; }
wait_for "$prometheus_port/api/v1/query?query=node_textfile_scrape_error" \
  'import json, sys; assert json.load(sys.stdin)["data"]["result"][0]["value"][1] == "0"' ||
  fail "the textfile collector reports an error"
echo "ok: Prometheus returns the document's figures through the node exporter"

# The running server loaded the example rules and evaluates them: with one
# run recorded there is no baseline yet, so nothing fires.
rules_check='
import json, sys
groups = json.load(sys.stdin)["data"]["groups"]
rules = {r["name"]: r for g in groups for r in g["rules"]}
assert set(rules) == {"mivo:latency_seconds:baseline", "MivoLatencyUp"}, rules.keys()
assert all(r["health"] == "ok" and r["lastEvaluation"][:4] != "0001" for r in rules.values()), rules
assert rules["MivoLatencyUp"]["state"] == "inactive", rules["MivoLatencyUp"]
'
wait_for "$prometheus_port/api/v1/rules" "$rules_check" ||
  { cat "$work/last_body"; fail "Prometheus did not load and evaluate the example rules"; }
echo "ok: Prometheus loads and evaluates the example rules"
