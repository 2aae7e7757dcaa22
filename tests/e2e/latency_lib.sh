# Helpers of the latency end-to-end scripts; sourced after staging.sh.

# A failing check must not leave a measuring mivo behind: scripts that start
# one in the background keep its process id in `pid`.
pid=""
fail() {
  if [[ -n $pid ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
  echo "FAIL: $*"
  exit 1
}

# The process id of the MIVO binary that the background subshell SHELL runs
# (the staging's namespace process execs into it); empty after two minutes.
mivo_of() {
  local shell=$1 mivo=$2 i found
  for ((i = 0; i < 1200; i++)); do
    found=$(pgrep -P "$shell" || true)
    [[ -n $found && $(readlink "/proc/$found/exe") == $(readlink -f "$mivo") ]] &&
      { echo "$found"; return; }
    sleep 0.1
  done
}

# The staged value of every register file is back to what staging wrote.
expect_registers_restored() {
  local dir=$1 cpu reg value
  for cpu in "${STAGED_CPUS[@]}"; do
    for reg in "${STAGED_MSR_REGISTERS[@]}"; do
      value=$(fake_msr_value "$dir" "$cpu" "$reg")
      [[ $((value)) == $((STAGED_MSR_DEFAULT)) ]] ||
        fail "processor $cpu register $reg holds $value, not $STAGED_MSR_DEFAULT"
    done
  done
}

# True when some register file of the staged machine differs from staging.
registers_changed() {
  local dir=$1 cpu reg
  for cpu in "${STAGED_CPUS[@]}"; do
    for reg in "${STAGED_MSR_REGISTERS[@]}"; do
      [[ $(($(fake_msr_value "$dir" "$cpu" "$reg"))) != $((STAGED_MSR_DEFAULT)) ]] && return 0
    done
  done
  return 1
}

# Each pattern occurs in FILE after the line where the one before it matched.
expect_in_order() {
  local file=$1 previous=0 pattern line
  shift
  for pattern in "$@"; do
    line=$(tail -n +$((previous + 1)) "$file" | grep -n -m1 -F -- "$pattern" | cut -d: -f1)
    [[ -n $line ]] || { cat "$file"; fail "missing, or not after the lines before: $pattern"; }
    previous=$((previous + line))
  done
}
