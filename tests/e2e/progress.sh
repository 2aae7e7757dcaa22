#!/usr/bin/env bash
# The progress line: drawn and erased when standard error is a terminal (a
# pseudo-terminal here), absent with --no-progress.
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
    assert os.waitstatus_to_exitcode(status) == 0, status
    return b"".join(chunks).decode(errors="replace")

erase = "\r\x1b[K"
shown = run_on_terminal("-Y", "-m", "16m", "-V", "0")
line = re.search(r"Memory #0 burst latency \((random|sequential)\): step 1 of \d+, \d+ s elapsed", shown)
assert line, shown
# The line is erased before the figures of the step are printed.
after = shown[line.end():]
assert after.find(erase) != -1 and after.find(erase) < after.find("Sample:"), repr(after[:200])
print("ok: the progress line is drawn and erased on a terminal")

quiet = run_on_terminal("-Y", "-m", "16m", "-V", "0", "--no-progress")
assert "step 1 of" not in quiet and erase not in quiet, repr(quiet)
print("ok: --no-progress draws nothing")
PY

# Standard error sent to a file: the same bytes as with the line switched off.
"$mivo" -Y -m 16m -V 0 >plain.out 2>plain.err || exit 1
"$mivo" -Y -m 16m -V 0 --no-progress >quiet.out 2>quiet.err || exit 1
cmp plain.err quiet.err || { echo "FAIL: redirected standard error differs"; exit 1; }
if grep -q $'\r' plain.err; then echo "FAIL: a progress line reached a file"; exit 1; fi
echo "ok: redirected standard error holds no progress line"
