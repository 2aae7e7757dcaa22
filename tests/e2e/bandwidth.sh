#!/usr/bin/env bash
# End-to-end bandwidth runs on small buffers: system-wide (-B), the six basic
# workloads (-a), local node (-T), the protocol-analyzer mode (-z) and the
# widest vector moves of the machine (--width). Checks
# the structure of the console report and of the result files.
set -uo pipefail
mivo=$1
n_cpu=$(getconf _NPROCESSORS_ONLN)
if ((n_cpu < 2)); then
  echo "skipped: bandwidth needs two processors, this machine has $n_cpu"
  exit 77
fi
# Every run maps two regions of at most 128 MiB per load worker at once.
source "$(dirname "$0")/require_memory.sh"
require_memory $((256 * (n_cpu - 1) + 256)) "bandwidth with $((n_cpu - 1)) load workers"
# Processors 0 and 1 pass -l only when the topology was read; the mix is then
# rejected before the clock test. Any other answer: no usable topology here.
probe=$("$mivo" -B -l 0,1 -r 1 -w 2 2>&1)
if ! grep -q "Invalid r/w ratio" <<<"$probe"; then
  echo "skipped: mivo cannot read the processor topology here: $(head -n 1 <<<"$probe")"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}
run() {  # run NAME ARGS...: console output in NAME.out, exit status in NAME.rc
  local name=$1
  shift
  mkdir -p "$name" && (cd "$name" && "$mivo" "$@" >../"$name".out 2>../"$name".err)
  echo $? >"$name".rc
  echo "== mivo $* -> exit $(cat "$name".rc)"
  cat "$name".out "$name".err
}
has() { grep -qE -- "$2" "$1"; }
count() { grep -cE -- "$2" "$1"; }
ts='[0-9]{4}(-[0-9]{1,2}){5}'
n_load=$((n_cpu - 1))

# System-wide, one counted sample: main thread on the lowest processor.
run basic -B -i 1 -m 128m
check "basic exits 0" test "$(cat basic.rc)" = 0
check "basic header" has basic.out '^Measure Memory Bandwidth$'
check "basic partial by default" test "$(count basic.out 'Using Full Instruction')" = 0
check "basic main thread" has basic.out '^main thread cpu_id: 0$'
check "basic load threads" has basic.out "^BW threads cpu_id: 1(-$n_load)?$"
check "basic thread count" has basic.out "^the number of BW threads: $n_load$"
check "basic size" has basic.out '^memory size: 128 MiB/thread$'
check "basic one sample" test "$(count basic.out '^#[0-9]+: [0-9]+\.[0-9]{2} MB/s$')" = 1
check "basic numbered from 1" has basic.out '^#1: '
sample=$(sed -n 's/^#1: \(.*\) MB\/s$/\1/p' basic.out)
for stat in Avg Max Min; do
  check "basic $stat equals the sample" has basic.out "^$stat\. BW: $sample MB/s$"
done
files=(basic/*)
check "basic writes one file" test "${#files[@]}" = 1
check "basic file name" bash -c "[[ '${files[0]}' =~ ^basic/mem0_BW_result_1r_${ts}\.txt$ ]]"
check "basic file mode: 0666 less the umask" test "$(stat -c %a "${files[0]}")" = \
  "$(printf '%o' $((0666 & ~$(umask))))"
check "basic file head" test "$(head -n 3 "${files[0]}" | tr '\n' '|')" = \
  "Bandwidth||memory size: 128 MiB/thread|"
check "basic file ratios" has "${files[0]}" '^Read Ratio: 1$'
check "basic file sample" test "$(count "${files[0]}" '^#1: [0-9.]+ MB/s$')" = 1
check "basic file tail" test "$(tail -n 3 "${files[0]}" | cut -d: -f1 | tr '\n' ' ')" = \
  "Avg. BW Max. BW Min. BW "

# The six basic workloads, one block and one file each, in a fixed order.
run series -B -a -i 1 -m 100m
check "series exits 0" test "$(cat series.rc)" = 0
check "series six blocks" test "$(count series.out '^Read Ratio : ')" = 6
mixes=$(grep -E '^(Read|Write) Ratio' series.out | awk '{print $NF}' | tr '\n' ' ')
check "series order" test "$mixes" = "1 0 0 1 3 1 2 1 1 1 2 1 "
check "series non-temporal blocks" test "$(count series.out '^Using non-temporal write$')" = 2
for mix in 1r 1wn 3r1w 2r1w 1r1w 2r1wn; do
  f=$(ls series | grep -E "^mem0_BW_result_${mix}_${ts}\.txt$")
  check "series file $mix" test -n "$f"
  [[ -n "$f" ]] && check "series file $mix mode" test "$(stat -c %a "series/$f")" = \
    "$(printf '%o' $((0666 & ~$(umask))))"
done

# Local node with full-line instructions, console only, and a size that is not
# a whole number of lines (cut down so the write region stays aligned).
run local -T -M 0 -F -V 0 -i 1 -m 104857617
check "local exits 0" test "$(cat local.rc)" = 0
check "local full instructions" has local.out '^Using Full Instruction$'
check "local memory node" has local.out '^mem-numa_id: 0$'
check "local one sample" test "$(count local.out '^#[0-9]+: ')" = 1
check "local writes no file" test -z "$(ls local)"

# Protocol-analyzer mode: fixed cycles, per-thread lines, no samples, no file.
run pa -B -z5 -m 100m
check "pa exits 0" test "$(cat pa.rc)" = 0
check "pa cycle count" has pa.out '^the number of BW cycle \(PA option\): 5$'
check "pa start notice" has pa.out 'BW thread setting is complete\. Start Protocol Analyzer\.'
threads=$(count pa.out '^Thread [ 0-9]{2,} BW: [0-9]+\.[0-9]{2} MB/s$')
check "pa thread lines" test "$threads" = "$n_load"
check "pa first thread" has pa.out '^Thread  1 BW: '
check "pa sum" has pa.out '^Sum of BW: [0-9]+\.[0-9]{2} MB/s$'
check "pa no samples" test "$(count pa.out '^(#[0-9]+:|Avg\. BW)')" = 0
check "pa writes no file" test -z "$(ls pa)"

# The widest vector moves the kernel reports: the width is named on the
# console after the ratios and in the result file; the default names none.
check "basic names no width" test "$(count basic.out 'Vector width')" = 0
flags=" $(grep -m1 '^flags' /proc/cpuinfo) "
width=128
[[ $flags == *" avx "* ]] && width=256
[[ $flags == *" avx512f "* ]] && width=512
if ((width > 128)); then
  run wide -B -i 1 -m 100m -r 1 -w 1 -n --width "$width"
  check "wide exits 0" test "$(cat wide.rc)" = 0
  check "wide console lines" test "$(grep -A1 '^Using non-temporal write$' wide.out | tr '\n' '|')" \
    = "Using non-temporal write|Vector width: $width bit|"
  check "wide one sample" test "$(count wide.out '^#1: [0-9]+\.[0-9]{2} MB/s$')" = 1
  wide_file=(wide/*)
  check "wide file line" test "$(grep -A1 '^Using non-temporal write$' "${wide_file[0]}" | tr '\n' '|')" \
    = "Using non-temporal write|Vector width: $width bit|"
fi

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "all bandwidth checks passed"
