#!/usr/bin/env bash
# Spinners and load workers never share the measuring processor's core: the
# affinity of every live thread of a running mivo, read back on staged
# machines whose nodes hold several processors (core ids repeat across nodes,
# siblings share a core). The runs use the host's processors 0 and 1.
set -euo pipefail
mivo=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
source "$here/latency_lib.sh"
require_staging
if (($(getconf _NPROCESSORS_ONLN) < 2)); then
  echo "skipped: the staged processors 0 and 1 must exist on the host"
  exit 77
fi
renice -n -20 -p $$ >/dev/null

# Waits until FILE holds a line matching PATTERN while PID lives (two minutes at most).
wait_for_line() {
  local file=$1 pattern=$2 pid=$3 i
  for ((i = 0; i < 1200; i++)); do
    grep -q -- "$pattern" "$file" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# "TID CPUS" for every thread of PID but the main one (TID == PID), the
# signal watcher, which sleeps in rt_sigtimedwait (x86-64 system call 128),
# and the disturbance scanner.
helper_threads() {
  local task call
  for task in /proc/$1/task/*; do
    [[ ${task##*/} == "$1" ]] && continue
    read -r call _ <"$task/syscall" 2>/dev/null || call=""
    [[ $call == 128 ]] && continue
    # The disturbance scanner runs away from the measured processors by design.
    [[ $(cat "$task/comm" 2>/dev/null) == mivo-scan ]] && continue
    echo "${task##*/} $(awk '$1 == "Cpus_allowed_list:" {print $2}' "$task/status")"
  done
}

# scenario NAME CPUS READY PLACE THREADS -- MIVO_ARGS...
# Runs mivo on a machine staged with CPUS. Once it prints READY every helper
# thread is pinned; its output names the measuring processor in the line
# PLACE, and the helper threads' allowed processors, sorted, read THREADS.
scenario() {
  local name=$1 cpus=$2 ready=$3 place=$4 expected=$5
  shift 6
  make_staging_dir dir
  stage_fake_machine "$dir" --cpus "$cpus"
  (cd "$dir" && run_in_fake_machine "$dir" "$mivo" "$@") >"$dir/stdout" 2>"$dir/stderr" &
  local shell=$!
  pid=$(mivo_of "$shell" "$mivo")
  [[ -n $pid ]] || fail "$name: mivo did not start"
  wait_for_line "$dir/stdout" "$ready" "$pid" ||
    { cat "$dir/stdout" "$dir/stderr"; fail "$name: never printed '$ready'"; }
  local threads
  threads=$(helper_threads "$pid")
  kill -INT "$pid" 2>/dev/null || true
  wait "$shell" || true
  pid=""
  grep -qxF -- "$place" "$dir/stdout" || { cat "$dir/stdout"; fail "$name: no line '$place'"; }
  local allowed
  allowed=$(awk '{print $2}' <<<"$threads" | sort | tr '\n' ' ')
  [[ $allowed == "$expected" ]] ||
    fail "$name: helper threads (tid, allowed processors):"$'\n'"$threads"$'\n'"want '$expected'"
  echo "ok: $name"
  staging_cleanup
}

# Latency: the worker on the measuring processor, one spinner per node with
# a processor off the measuring core. -V 2: the worker names its phases once
# released, and by then it and the spinners are pinned.
ready="start QoS latency"
scenario "latency: core 0 of node 2 is not the measuring core 0 of node 0" \
  "0:0:0 1:2:0" "$ready" "cpu_id     : 0" "0 1 " -- -Y -M 0 -m 1m -V 2
scenario "latency: no spinner where only sibling threads of the measuring core are" \
  "0:0:0 1:0:0" "$ready" "cpu_id     : 0" "0 " -- -Y -M 0 -m 1m -V 2
scenario "latency: the measuring node's spinner runs on its other core" \
  "0:0:0 1:0:1" "$ready" "cpu_id     : 1" "0 1 " -- -Y -M 0 -m 1m -V 2
# Bandwidth: the protocol-analyzer mode pauses with its load worker pinned and
# waiting; the main thread samples on processor 0, the worker on 1.
scenario "bandwidth: the load worker is off the main thread's processor" \
  "0:0:0 1:0:1" "Start Protocol Analyzer" "main thread cpu_id: 0" "1 " -- -T -M 0 -m 4m -z1
