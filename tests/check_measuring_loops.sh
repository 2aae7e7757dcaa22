#!/usr/bin/env bash
# Disassembles the latency worker's measuring loops and fails if one of them
# calls anything: the pure chase loops nothing at all, the delayed loops
# nothing but clock_gettime for their busy wait.
# Usage: check_measuring_loops.sh OBJECT...
set -euo pipefail
command -v objdump >/dev/null || { echo "skip: objdump (binutils) is not installed"; exit 77; }
object=""
for candidate in "$@"; do
  [[ $candidate == *LatWorker.cc.o ]] && object=$candidate
done
[[ -n $object ]] || { echo "no LatWorker object among: $*"; exit 1; }

objdump -dr -C --no-show-raw-insn "$object" | awk '
  /^[0-9a-f]+ <.*>:$/ {
    name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/\(.*$/, "", name)
    current = (name ~ /^lat_chase/) ? name : ""
    if (current != "") seen[current] = 1
    pending = ""
    next
  }
  current == "" { next }
  # A call or a tail jump shows its target in the relocation line after it.
  /\t(call|jmp)[a-z]* / {
    if ($0 ~ /\t(call|jmp)[a-z]* +\*/) { print current ": indirect " $0; bad = 1 }
    else if ($0 ~ /\tcall/) pending = $0
    next
  }
  pending != "" && /R_X86_64_(PLT|PC)32/ {
    target = $NF; sub(/-0x[0-9a-f]+$/, "", target)
    allowed = (current ~ /^lat_chase_delay/ && target == "clock_gettime")
    if (!allowed) { print current ": calls " target; bad = 1 }
    pending = ""
    next
  }
  pending != "" { print current ": call without relocation: " pending; bad = 1; pending = "" }
  END {
    n = split("lat_chase lat_chase_timed lat_chase_delay_only lat_chase_delayed lat_chase_delayed_timed", want, " ")
    for (i = 1; i <= n; ++i) if (!(want[i] in seen)) { print "missing measuring loop " want[i]; bad = 1 }
    if (bad) exit 1
    print "measuring loops: no calls besides the clock reads of the delayed wait"
  }'
