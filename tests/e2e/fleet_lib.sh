# Helpers of the scripts that run docs/fleet.md with the real batch system or
# configuration tool on this machine; sourced after `mivo` is set.
#
#   fleet_setup PACKAGE...   exit 77 unless root and the packages install; makes
#                            $mivo absolute and puts it and the scripts/ tools
#                            first in PATH
#   doc_block HEADING N      the Nth fenced block under "## HEADING" in
#                            docs/fleet.md, so the tests run what users read
#   fleet_check_document DOC HOST CPUS
#                            DOC is a whole, valid document of HOST whose run
#                            was allowed on the processors CPUS (ranges)
#   fleet_check_latency REPORT HOST DOC
#                            REPORT (mivo-fleet's console, lines perhaps quoted)
#                            has a latency of HOST over 1 of 1 hosts, or says
#                            that all of HOST's latency figures were disturbed,
#                            as DOC, its document, says mivo found and warned

fleet_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
fleet_doc="$fleet_root/docs/fleet.md"

fail() {
  echo "FAIL: $*"
  exit 1
}

skip() {
  echo "skipped: $*"
  exit 77
}

fleet_setup() {
  ((EUID == 0)) || skip "needs root: to install $* and to run them as a node does"
  # The packages only these scripts need come in when they run, not with every build.
  bash "$fleet_root/scripts/deps.sh" "$@" >/dev/null ||
    skip "scripts/deps.sh could not install $*"
  mivo="$(cd "$(dirname "$mivo")" && pwd)/$(basename "$mivo")"
  PATH="$(dirname "$mivo"):$fleet_root/scripts:$PATH"
  [[ $(command -v mivo) == "$mivo" ]] || fail "the binary under test is not named mivo: $mivo"
}

doc_block() {
  local heading=$1 n=$2 text
  text=$(awk -v heading="## $heading" -v n="$n" '
    /^## / { inside = ($0 == heading); next }
    !inside { next }
    /^```/ { if (open) { open = 0; if (count == n) exit } else { open = 1; count++ }; next }
    open && count == n { print }' "$fleet_doc")
  [[ -n $text ]] || fail "docs/fleet.md has no block $n under '## $heading'"
  printf '%s\n' "$text"
}

fleet_check_document() {
  local doc=$1 host=$2 cpus=$3 found
  [[ -f $doc ]] || fail "no document $doc"
  /usr/bin/python3 "$fleet_root/tests/e2e/check_result.py" \
    --schema "$fleet_root/docs/result.schema.json" "$doc" || fail "$doc is not a valid document"
  found=$(/usr/bin/python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
print(d["complete"], d["host"]["hostname"], d["host"].get("allowed_cpus"), len(d["figures"]))' "$doc")
  [[ $found =~ ^True\ $host\ $cpus\ [1-9] ]] ||
    fail "$doc: complete, host, allowed processors, figures are '$found', not 'True $host $cpus' with figures"
}

fleet_check_latency() {
  local report=$1 host=$2 doc=$3
  grep -qE '(^|")latency .* over 1 of 1 hosts' "$report" && return 0
  # A busy machine may disturb every figure of the one host. The report then
  # still names it and calls its figures disturbed, and mivo said so too.
  grep -qE '(^|")latency .*: disturbed on all 1 hosts that measured it' "$report" &&
    grep -qF "disturbed (measure again on a quiet machine): $host (" "$report" ||
    { cat "$report"; fail "the report has no latency of $host and calls none of its figures disturbed"; }
  /usr/bin/python3 - "$doc" <<'PY' || fail "the report calls $host's latency disturbed, but $doc does not"
import json, sys
d = json.load(open(sys.argv[1]))
latency = [m for m in d["measurements"] if m["kind"] == "latency"]
assert latency and all(m["disturbance"]["disturbed"] for m in latency), latency
assert any("was lost to other work" in w for w in d["warnings"]), d["warnings"]
PY
  echo "ok: every latency figure of $host was disturbed, and mivo and the report say so"
}
