#!/usr/bin/env bash
# `mivo -I` on the staged four-node machine prints exactly the SRAT ranges
# and the NUMA nodes, with node 3 served by node 0 and the tied node 4 by none.
set -euo pipefail
mivo=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staging.sh"
require_staging

make_staging_dir dir
stage_fake_machine "$dir"
require_staged_path "$dir" /sys/firmware/acpi/tables "the fake SRAT table"
status=0
(cd "$dir" && run_in_fake_machine "$dir" "$mivo" -I) >"$dir/stdout" 2>"$dir/stderr" || status=$?

if ((status != 0)); then
  echo "mivo -I exited with $status"; cat "$dir/stderr"; exit 1
fi
if [[ -s $dir/stderr ]]; then
  echo "unexpected output on stderr:"; cat "$dir/stderr"; exit 1
fi
diff -u "$here/expected/system_info.txt" "$dir/stdout"
