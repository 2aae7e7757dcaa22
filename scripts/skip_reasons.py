#!/usr/bin/env python3
"""Lists the tests that ctest skipped, each with the reason it printed.

ctest shows a skipped test's output nowhere, not even with
--output-on-failure, so a CI log would say only "(Skipped)". Its JUnit file
(ctest --output-junit FILE) keeps every test's output; this reads one or more
of them and prints a line "  NAME: REASON" per skipped test.

A script says why with a line "skipped: REASON"; a googletest case with
GTEST_SKIP() << REASON prints "FILE:LINE: Skipped" and the reason below it.

Usage: skip_reasons.py JUNIT.xml...   (missing files are passed over)
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

NO_REASON = "(printed no reason)"


def reason(output):
    """The skip reason in a test's output, or NO_REASON."""
    lines = output.splitlines()
    said = [m.group(1).strip() for m in
            (re.match(r"\s*(?:skipped|skip|SKIP):\s*(.*)", line) for line in lines) if m]
    if said:
        return said[-1]
    for at, line in enumerate(lines):
        if re.search(r": Skipped$", line):
            message = [text.strip() for text in lines[at + 1:] if text.strip()]
            if message and not message[0].startswith("[  SKIPPED ]"):
                return message[0]
    return NO_REASON


def skipped(path):
    """(name, reason) of every skipped test in one JUnit file."""
    found = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        found.append((case.get("name", "?"), reason(case.findtext("system-out") or "")))
    return found


def main(paths):
    found = []
    for path in paths:
        if os.path.exists(path):
            found.extend(skipped(path))
    if found:
        print(f"Skipped tests ({len(found)}), and why:")
        for name, why in found:
            print(f"  {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
