#!/usr/bin/env bash
# Disassembles the measuring loops and fails if one of them calls anything or
# jumps into another function (a tail call): the pure chase loops and every
# load-worker kernel and the core-to-core handoff loops nothing at all, the delayed loops nothing but
# clock_gettime for their busy wait.
# Usage: check_measuring_loops.sh OBJECT...
set -euo pipefail
command -v objdump >/dev/null || { echo "skipped: objdump (binutils) is not installed"; exit 77; }
lat_object="" load_object="" c2c_object=""
for candidate in "$@"; do
  [[ $candidate == *LatencyChase.cc.o ]] && lat_object=$candidate
  [[ $candidate == *LoadWorker.cc.o ]] && load_object=$candidate
  [[ $candidate == *C2c.cc.o ]] && c2c_object=$candidate
done
[[ -n $lat_object ]] || { echo "no LatencyChase object among: $*"; exit 1; }
[[ -n $load_object ]] || { echo "no LoadWorker object among: $*"; exit 1; }
[[ -n $c2c_object ]] || { echo "no C2c object among: $*"; exit 1; }

objdump -dr -C --no-show-raw-insn "$lat_object" "$load_object" "$c2c_object" | awk '
  # The short name of a measuring loop, "" for any other function.
  function measured(name) {
    if (match(name, /(^| |::)(lat_chase[a-z_]*|c2c_[a-z_]+|load_cycle<[0-9]+, [0-9]+>)\(/) == 0) return ""
    loop = substr(name, RSTART, RLENGTH - 1); sub(/^( |::)/, "", loop)
    return loop
  }
  # The symbol a branch names: its relocation target, else the function its
  # resolved target lies in.
  function base(target) { sub(/\+0x[0-9a-f]+$/, "", target); return target }
  function judge(line, target) {
    if (target == current) return
    if (current ~ /lat_chase_delay/ && target == "clock_gettime") return
    print short ": " (line ~ /\tcall/ ? "calls " : "jumps to ") target; bad = 1
  }
  function settle() {
    if (pending == "") return
    target = pending; sub(/^[^<]*</, "", target); sub(/>[^>]*$/, "", target)
    if (pending !~ /</) { print short ": branch without target: " pending; bad = 1 }
    else judge(pending, base(target))
    pending = ""
  }
  /^[0-9a-f]+ <.*>:$/ {
    settle()
    name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name)
    short = measured(name)
    current = short != "" ? name : ""
    if (current != "") seen[short] = 1
    next
  }
  current == "" { next }
  # A branch to a symbol outside this object shows its target in the
  # relocation line after it; one inside the object names it in <...>.
  /\t(call|j[a-z]+)[a-z]* / {
    settle()
    if ($0 ~ /\t(call|j[a-z]+)[a-z]* +\*/) { print short ": indirect " $0; bad = 1; next }
    pending = $0
    next
  }
  pending != "" && /R_X86_64_(PLT|PC)32/ {
    target = $NF; sub(/-0x[0-9a-f]+$/, "", target)
    judge(pending, target)
    pending = ""
    next
  }
  { settle() }
  END {
    settle()
    n = split("lat_chase lat_chase_timed lat_chase_timed_paired lat_chase_delay_only lat_chase_delayed lat_chase_delayed_timed lat_chase_delayed_timed_paired c2c_ping c2c_pong c2c_counter_pairs", want, " ")
    for (i = 1; i <= n; ++i) if (!(want[i] in seen)) { print "missing measuring loop " want[i]; bad = 1 }
    # Every kernel id (12 fixed workloads, 3 generic access forms) at every width.
    split("128 256 512", widths, " ")
    for (w = 1; w <= 3; ++w) for (k = 0; k < 15; ++k) {
      loop = "load_cycle<" widths[w] ", " k ">"
      if (!(loop in seen)) { print "missing measuring loop " loop; bad = 1 }
    }
    if (bad) exit 1
    print "measuring loops: no calls or tail jumps besides the clock reads of the delayed wait"
  }'
