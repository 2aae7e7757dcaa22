#!/usr/bin/env bash
# The Ansible play of docs/fleet.md, run as written against this machine as
# the one compute node: it installs mivo under a prefix in a temporary
# directory, surveys the node (small buffers, a short budget), fetches the
# document and reports on the hosts. Run again, it
# changes nothing: the node keeps its survey, so it is not measured twice.
set -euo pipefail
mivo=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/fleet_lib.sh"
fleet_setup ansible-core

dir=$(mktemp -d "${TMPDIR:-/tmp}/mivo-ansible.XXXXXX")
trap 'rm -rf -- "$dir"' EXIT
# A signal ends the script through its exit trap, not around it.
trap 'exit 1' INT TERM
# Ansible's own files (temporary modules, async job notes) stay in the directory too.
export HOME=$dir/home ANSIBLE_HOME=$dir/home/.ansible ANSIBLE_LOCAL_TEMP=$dir/home/tmp \
  ANSIBLE_REMOTE_TEMP=$dir/home/tmp ANSIBLE_ASYNC_DIR=$dir/home/async ANSIBLE_NOCOLOR=1 \
  ANSIBLE_RETRY_FILES_ENABLED=false ANSIBLE_FORCE_COLOR=0
mkdir -p "$dir/play" "$dir/work" "$HOME"
doc_block "Ansible: install, run, fetch, report" 1 >"$dir/play/mivo.yml"
printf '[compute]\nlocalhost ansible_connection=local\n' >"$dir/play/inventory"

# The play runs confined to the last four processors the test may use (all
# of them where it has fewer), which the document must name as the run's
# allowed processors; the survey keeps to them.
confined=$(/usr/bin/python3 -c '
import os
cpus = sorted(os.sched_getaffinity(0))[-4:]
print(f"{cpus[0]}-{cpus[-1]}" if cpus == list(range(cpus[0], cpus[-1] + 1)) else
      ",".join(map(str, cpus)))')
play() {
  # Bounded: the survey measures for its budget, a busy machine half as long
  # again; more means it hangs.
  timeout 480 taskset -c "$confined" ansible-playbook -i "$dir/play/inventory" "$dir/play/mivo.yml" \
    -e ansible_become=false -e "mivo_binary=$mivo" -e "mivo_prefix=$dir/prefix" \
    -e '{"mivo_options": "-m 16m"}' -e mivo_budget=4m -e "mivo_work=$dir/work" -e mivo_poll=1 \
    -e "ansible_python_interpreter=/usr/bin/python3" >"$dir/$1.txt" 2>&1 ||
    { cat "$dir/$1.txt"; fail "the $1 run of the play failed"; }
}

# The recap line of localhost: "localhost : ok=N changed=N unreachable=0 failed=0 ..."
changed() { sed -n 's/^localhost *: .* changed=\([0-9]*\) .*/\1/p' "$dir/$1.txt"; }

play first
document=$dir/play/mivo-results/localhost.json
cmp -s "$mivo" "$dir/prefix/bin/mivo" || fail "the play did not install the binary"
# Made the directory, installed, measured, fetched.
[[ $(changed first) == 4 ]] || { cat "$dir/first.txt"; fail "the first run changed $(changed first) things, not 4"; }
fleet_check_document "$document" "$(hostname)" "$confined"
grep -q '"1 hosts: '"$(hostname)"'"' "$dir/first.txt" ||
  { cat "$dir/first.txt"; fail "the report does not name the host"; }
fleet_check_latency "$dir/first.txt" "$(hostname)" "$document"
[[ -s $dir/play/mivo-results/fleet.csv ]] || fail "the play wrote no CSV report"
grep -qE '"  idle latency: .*: (median .* over 1 of 1 hosts|disturbed on all 1 hosts)' "$dir/first.txt" ||
  { cat "$dir/first.txt"; fail "the report has no survey headline of the host"; }
[[ -s $dir/play/mivo-results/fleet.html ]] || fail "no HTML report of the hosts"
echo "ok: the play installed mivo, measured, fetched the document and reported"

started=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["start_time"])' "$document")
play second
[[ $(changed second) == 0 ]] || { cat "$dir/second.txt"; fail "the second run changed $(changed second) things, not 0"; }
[[ $(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["start_time"])' "$document") == "$started" ]] ||
  fail "the second run measured again"
grep -q '"1 hosts: ' "$dir/second.txt" || { cat "$dir/second.txt"; fail "the second run did not report"; }
echo "ok: run again, the play changed nothing and reported on the same document"
