#!/usr/bin/env bash
# The Slurm job array of docs/fleet.md, run as written on a one-node cluster of
# this machine: munged, slurmctld and slurmd with their key, configuration,
# state and logs in a temporary directory and their ports on loopback. Every
# array task surveys its node with the node to itself (small buffers, a short
# budget) and leaves a whole document and its report, and the final step's
# reports name every node and its survey's headline figures.
set -euo pipefail
mivo=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/fleet_lib.sh"
fleet_setup slurmctld slurmd slurm-client munge

dir=$(mktemp -d "${TMPDIR:-/tmp}/mivo-slurm.XXXXXX")
chmod 755 "$dir"  # munged refuses a socket in a directory others cannot enter
daemons=()
stop_cluster() {
  local p i
  if [[ -n ${SLURM_CONF:-} && -f $dir/slurmctld.pid ]]; then
    scancel --full --quiet 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      [[ -z $(squeue -h 2>/dev/null) ]] && break
      sleep 0.2
    done
    # Steps still running after the cancel: their processes by id, from slurmd.
    for p in $(scontrol listpids 2>/dev/null | awk 'NR > 1 { print $1 }'); do
      kill -KILL "$p" 2>/dev/null || true
    done
  fi
  for p in "${daemons[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${daemons[@]}"; do
    for ((i = 0; i < 100; i++)); do
      kill -0 "$p" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$p" 2>/dev/null || true
  done
  rm -rf -- "$dir"
}
trap stop_cluster EXIT
# A signal ends the script through its exit trap, not around it.
trap 'exit 1' INT TERM
show_logs() {
  local f
  for f in "$dir"/log/*.log "$dir"/submit/*.log; do
    [[ -f $f ]] && { echo "== $f"; tail -n 20 "$f"; }
  done
  return 0
}

# Two free loopback ports, released just before the daemons take them.
read -r ctld_port slurmd_port < <(/usr/bin/python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')

mkdir -m 700 "$dir/munge"
mkdir "$dir/log" "$dir/state" "$dir/spool" "$dir/shared" "$dir/local" "$dir/submit"
mungekey --create --keyfile="$dir/munge/munge.key" || skip "mungekey cannot make a key"
munged --foreground --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
  --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" \
  --seed-file="$dir/munge/seed" >"$dir/log/munged.out" 2>&1 &
daemons+=($!)

node=$(hostname -s)
cpus=$(nproc)
export SLURM_CONF=$dir/slurm.conf
# No cgroup plugin: the test changes nothing outside its directory. The
# affinity plugin still binds every task to the processors it was given.
cat >"$SLURM_CONF" <<EOF
ClusterName=mivotest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=batch Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

for ((i = 0; i < 100; i++)); do
  [[ -S $dir/munge/socket ]] && break
  sleep 0.1
done
munge --socket="$dir/munge/socket" --no-input >/dev/null 2>&1 ||
  { show_logs; skip "munged does not start here"; }
slurmctld -D -f "$SLURM_CONF" >"$dir/log/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D -f "$SLURM_CONF" >"$dir/log/slurmd.out" 2>&1 &
daemons+=($!)
for ((i = 0; i < 300; i++)); do
  [[ $(sinfo -h -N -o %t 2>/dev/null) == idle ]] && break
  sleep 0.1
done
[[ $(sinfo -h -N -o %t 2>/dev/null) == idle ]] ||
  { show_logs; skip "slurmctld and slurmd do not bring up a node here"; }
echo "ok: one-node cluster $node with $cpus processors"

# The documented scripts, word for word; only their settings differ.
cd "$dir/submit"
doc_block "Slurm: a job array" 1 >mivo-node.sbatch
# The survey with small buffers and its shortest budget here: on four
# processors or more three of them for the load, which keeps it near three
# minutes.
if ((cpus >= 4)); then
  export MIVO_OPTIONS="-m 16m -l 1-3" MIVO_BUDGET=3m
else
  export MIVO_OPTIONS="-m 16m" MIVO_BUDGET=4m
fi
export MIVO_SHARED=$dir/shared MIVO_LOCAL=$dir/local MIVO_SUDO=""
source <(doc_block "Slurm: a job array" 2) >"$dir/fleet-job.txt"
[[ -n ${job:-} ]] || fail "the submission set no job id"

# Bounded: the survey measures for its budget, and a busy machine may take
# half as long again; more means it hangs. The bounds of the waits add up to
# less than the test's time-out, so that a hang still ends through the
# cleanup that stops the daemons.
for ((end = SECONDS + 480; SECONDS < end; )); do
  [[ -z $(squeue -h) ]] && break
  sleep 0.2
done
[[ -z $(squeue -h) ]] || { squeue; show_logs; fail "the jobs did not end within 8 minutes"; }

# Every task of the array: completed, and where it ran on which processors.
tasks=$(scontrol -d -o show job "$job" | grep -o 'ArrayTaskId=[0-9]*' | wc -l)
((tasks == 1)) || fail "$tasks array tasks on a one-node partition, not 1"
while read -r record; do
  [[ $record =~ JobState=COMPLETED ]] ||
    { echo "$record"; cat mivo-*.log; show_logs; fail "an array task did not complete"; }
  [[ $record =~ ArrayTaskId=([0-9]+) ]] && task=${BASH_REMATCH[1]}
  [[ $record =~ Nodes=([^ ]+)\ CPU_IDs=([^ ]+) ]] || fail "no processors in: $record"
  [[ ${BASH_REMATCH[1]} == "$node" ]] || fail "task $task ran on ${BASH_REMATCH[1]}, not $node"
  allocated=${BASH_REMATCH[2]}
  # --exclusive: the task, and so mivo, had every processor of the node.
  [[ $allocated == "0-$((cpus - 1))" ]] || fail "task $task got processors $allocated, not the node's"
  fleet_check_document "$dir/shared/$job/$node.json" "$node" "$allocated"
  echo "ok: task $task measured on $node, allowed on processors $allocated"
done < <(scontrol -d -o show job "$job")
[[ -z $(ls -A "$dir/local") ]] || fail "documents left on local disk: $(ls "$dir/local")"

# The final step ran after the array and reported on every node.
report=$dir/shared/$job/fleet.txt
[[ -f $report ]] || { show_logs; fail "the final step wrote no report"; }
head -n 1 "$report" | grep -qx "1 hosts: $node" || { cat "$report"; fail "the report does not name $node"; }
fleet_check_latency "$report" "$node" "$dir/shared/$job/$node.json"
grep -q "^$node," "$dir/shared/$job/fleet.csv" || fail "the CSV report has no row of $node"
# A busy machine may disturb them all; the line then says so.
grep -qE '^  idle latency: .*: (median .* over 1 of 1 hosts|disturbed on all 1 hosts)' "$report" ||
  { cat "$report"; fail "the report has no survey headline of $node"; }
[[ -s $dir/shared/$job/fleet.html && -s $dir/shared/$job/$node/report.html ]] ||
  fail "no HTML report of the job or of $node"
/usr/bin/python3 - "$dir/shared/$job/$node.json" <<'PY' || fail "the survey of $node"
import json, sys
d = json.load(open(sys.argv[1]))
s = d["survey"]
assert d["complete"] and s["complete"], s
assert all(i["status"] == "done" for i in s["items"]), s["items"]
assert s["total_s"] <= s["budget_s"], s
PY
echo "ok: the final step reported on the $tasks documents of job $job"

# A task on part of the node, without --exclusive: mivo chooses its own
# processors within the allocation, says so, and measures on none outside it.
# Two processors of three or more leave the rest to other jobs.
if ((cpus >= 3)); then
  part=$(sbatch --parsable -n 1 -c 2 --output="$dir/partial.log" \
    --wrap "mivo -B -m 16m -i 1 -V 0 --no-progress --json $dir/partial.json")
  for ((end = SECONDS + 120; SECONDS < end; )); do
    [[ -z $(squeue -h) ]] && break
    sleep 0.2
  done
  [[ -z $(squeue -h) ]] || { squeue; show_logs; fail "the partial task did not end within 2 minutes"; }
  record=$(scontrol -d -o show job "$part")
  [[ $record =~ JobState=COMPLETED ]] || { echo "$record"; cat "$dir/partial.log"; fail "the partial task did not complete"; }
  [[ $record =~ CPU_IDs=([^ ]+) ]] || fail "no processors in: $record"
  allocated=${BASH_REMATCH[1]}
  [[ $allocated != "0-$((cpus - 1))" ]] || fail "the partial task got the whole node"
  grep -qF "Using the 2 processors this process may run on: $allocated (of $cpus online)" \
    "$dir/partial.log" || { cat "$dir/partial.log"; fail "mivo did not say it keeps to processors $allocated"; }
  fleet_check_document "$dir/partial.json" "$node" "$allocated"
  /usr/bin/python3 - "$dir/partial.json" <<'PY' || fail "the partial task measured outside its allocation"
import json, sys
d = json.load(open(sys.argv[1]))
allowed = set()
for part in d["host"]["allowed_cpus"].split(","):
    first, _, last = part.partition("-")
    allowed.update(range(int(first), int(last or first) + 1))
runs = [m for m in d["measurements"] if m["kind"] == "bandwidth"]
assert runs, [m["kind"] for m in d["measurements"]]
for m in runs:
    used = {m["main_cpu"], *m["worker_cpus"]}
    assert used <= allowed, (sorted(used), sorted(allowed))
PY
  echo "ok: a task on processors $allocated of $node measured on them only"
else
  echo "ok: no partial allocation on $cpus processors (it needs three)"
fi

# A task ended by SIGTERM to the whole job, as at its time limit: the script
# outlives it and copies the document of what the survey finished (the
# delayed chase of its first item, before the burst one) and its report,
# marked incomplete.
term=$(sbatch --parsable --array=1-1 mivo-node.sbatch)
log=mivo-${term}_1.log
for ((end = SECONDS + 180; SECONDS < end; )); do
  grep -qs "Start Burst Latency" "$dir"/local/mivo-survey-*/survey.log && break
  [[ -z $(squeue -h) ]] && break
  sleep 0.1
done
grep -qs "Start Burst Latency" "$dir"/local/mivo-survey-*/survey.log ||
  { cat "$log"; show_logs; fail "the second task never reached its second chase"; }
scancel --signal=TERM --full "${term}_1"
for ((end = SECONDS + 60; SECONDS < end; )); do
  [[ -z $(squeue -h) ]] && break
  sleep 0.2
done
[[ -z $(squeue -h) ]] || { squeue; show_logs; fail "the signalled task did not end"; }
/usr/bin/python3 - "$dir/shared/$term/$node.json" <<'PY' || { cat "$log"; fail "no document of what the signalled task finished"; }
import json, sys
d = json.load(open(sys.argv[1]))
assert d["complete"] is False, d["complete"]
assert [m["kind"] for m in d["measurements"]] == ["latency"], d["measurements"]
assert d["survey"]["items"][0]["status"] == "interrupted", d["survey"]["items"][0]
PY
grep -q "Incomplete survey" "$dir/shared/$term/$node/report.html" ||
  fail "the signalled task's report is not marked incomplete"
[[ -z $(ls -A "$dir/local") ]] || fail "the signalled task left its document on local disk"
grep -q "mivo-node: SIGTERM" "$log" || { cat "$log"; fail "the job script did not see the SIGTERM"; }
echo "ok: a task stopped by SIGTERM left the document of what it finished"
