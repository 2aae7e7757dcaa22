#!/usr/bin/python3
"""The list of skipped tests and their reasons, read from a JUnit file as
ctest writes it: a script's "skipped:" line among other output, a
googletest skip message, a skip that printed no reason, and tests that ran
(passed or failed) left out."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import skip_reasons  # noqa: E402

# The shape ctest 3.25 writes: a skip carries <skipped/>, every test its output.
JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="t" tests="6" failures="1" disabled="0" skipped="4">
  <testcase name="e2e.bandwidth" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>probing the topology
skipped: bandwidth needs two processors, this machine has 1
</system-out>
  </testcase>
  <testcase name="C2c.PairsOnTwoProcessors" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>[ RUN      ] C2c.PairsOnTwoProcessors
/src/tests/C2c_test.cc:122: Skipped
needs two online processors

[  SKIPPED ] C2c.PairsOnTwoProcessors (0 ms)
</system-out>
  </testcase>
  <testcase name="vm.twonode" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>SKIP: qemu-system-x86_64 is not available</system-out>
  </testcase>
  <testcase name="quiet" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>some output, no reason</system-out>
  </testcase>
  <testcase name="passes" status="run"><system-out>skipped: not really</system-out></testcase>
  <testcase name="fails" status="fail"><failure message="Failed"/><system-out/></testcase>
</testsuite>
"""


class SkipReasons(unittest.TestCase):
    def setUp(self):
        handle, self.path = tempfile.mkstemp(suffix=".xml")
        with os.fdopen(handle, "w") as out:
            out.write(JUNIT)
        self.addCleanup(os.remove, self.path)

    def test_each_skip_with_its_reason_and_no_test_that_ran(self):
        self.assertEqual(skip_reasons.skipped(self.path), [
            ("e2e.bandwidth", "bandwidth needs two processors, this machine has 1"),
            ("C2c.PairsOnTwoProcessors", "needs two online processors"),
            ("vm.twonode", "qemu-system-x86_64 is not available"),
            ("quiet", skip_reasons.NO_REASON),
        ])

    def test_the_listing_counts_them_and_passes_over_a_missing_file(self):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            self.assertEqual(skip_reasons.main([self.path, self.path + ".absent"]), 0)
        lines = printed.getvalue().splitlines()
        self.assertEqual(lines[0], "Skipped tests (4), and why:")
        self.assertEqual(lines[1], "  e2e.bandwidth: bandwidth needs two processors, this machine has 1")
        self.assertEqual(len(lines), 5)

    def test_nothing_skipped_prints_nothing(self):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            skip_reasons.main([self.path + ".absent"])
        self.assertEqual(printed.getvalue(), "")


if __name__ == "__main__":
    unittest.main()
