#!/usr/bin/env bash
# The progress line: drawn and erased when standard error is a terminal (a
# pseudo-terminal here), absent with --no-progress, and erased before every
# table a measurement kind prints.
set -uo pipefail
mivo=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
/usr/bin/python3 - "$mivo" <<'PY'
import os, pty, re, sys

def run_on_terminal(*args):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(sys.argv[1], [sys.argv[1], *args])
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the child closed the terminal
            break
        if not chunk:
            break
        chunks.append(chunk)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, (args, status)
    return b"".join(chunks).decode(errors="replace")

erase = "\r\x1b[K"
drawn = re.compile(re.escape(erase) + r"[^\r\n]*: step \d+")

# Commands of every kind with small settings, each with the first line of
# every table it prints. The interleave sweep needs two memory nodes and the
# protocol analyzer waits ten seconds; the unit test of the progress reporter
# hands it every record kind.
runs = [
    (["-Y", "--matrix", "-m", "16m", "-V", "0"], ["Sample:", "Latency matrix:"]),
    (["-B", "--scaling", "-m", "16m", "-i", "1", "-l", "1-2"], ["Avg. BW:", "Bandwidth scaling ("]),
    (["-Z", "-k", "1", "-l", "2-3", "-D", "0", "-m", "16m", "-i", "1"], ["Final Results"]),
    (["-Y", "-m", "16m", "-V", "0", "--sweep=4k:8k", "-i", "1"], ["Latency sweep ("]),
    (["--c2c", "-l", "0-1"], ["Core-to-core handoff latency [ns]"]),
    (["-B", "--sweep=16k:32k", "-i", "1", "-l", "1-2"], ["Bandwidth sweep ("]),
]
for args, tables in runs:
    shown = run_on_terminal(*args)
    for table in tables:
        places = [m.start() for m in re.finditer(re.escape(table), shown)]
        assert places, (table, shown[-2000:])
        assert drawn.search(shown, 0, places[0]), (table, "no progress line before it")
        for place in places:
            last = None
            for last in drawn.finditer(shown, 0, place):
                pass
            # The line drawn last before the table is erased before it.
            assert last is None or shown.find(erase, last.end(), place) != -1, \
                (table, repr(shown[last.start():place + len(table)]))
        print(f"ok: the progress line is erased before every '{table}'")

quiet = run_on_terminal("-Y", "-m", "16m", "-V", "0", "--no-progress")
assert "step 1 of" not in quiet and erase not in quiet, repr(quiet)
print("ok: --no-progress draws nothing")
PY
[[ $? -eq 0 ]] || exit 1

# Standard error sent to a file: no progress line, and the warnings of a run
# with the line switched off. Warnings of other work taking the measuring
# time come and go with the machine's load and are left out; figures in the
# others are masked.
"$mivo" -Y -m 16m -V 0 >plain.out 2>plain.err || exit 1
"$mivo" -Y -m 16m -V 0 --no-progress >quiet.out 2>quiet.err || exit 1
warnings() {
  grep -v -i -e 'lost to other work' -e 'disturbed windows' -e 'another mivo run' -e 'Run conditions' "$1" |
    sed -E 's/[0-9]+(\.[0-9]+)?/N/g' | sort
}
diff <(warnings plain.err) <(warnings quiet.err) ||
  { echo "FAIL: redirected standard error warns otherwise"; exit 1; }
if grep -q -e $'\r' -e $'\033\\[K' plain.err; then
  echo "FAIL: a progress line reached a file"; exit 1
fi
echo "ok: redirected standard error holds no progress line"
