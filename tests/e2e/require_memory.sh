# Sourced by end-to-end scripts whose runs map large buffers.
#
#   require_memory MIB WHAT   exit 77 with a reason unless the machine has
#                             MIB MiB available (MemAvailable) for WHAT

require_memory() {
  local need=$1 what=$2 available
  available=$(awk '$1 == "MemAvailable:" {print int($2 / 1024)}' /proc/meminfo)
  if [[ -z $available ]] || ((available < need)); then
    echo "skipped: $what needs $need MiB of memory; ${available:-an unknown amount} MiB available"
    exit 77
  fi
}
