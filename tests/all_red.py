"""Runs one group of cases the way CTest runs a group, but for the stand-in,
a program that writes nothing and exits 0: there every case must fail.

The exit status is 1 when every case failed, and 0 when any passed or was
skipped. CTest expects the 1 (WILL_FAIL), so a launcher that loses exit
statuses on the way turns this red as well.
"""

import sys
import unittest


def case(test):
    return getattr(test, "test_case", test).id()


result = unittest.main(module=None, argv=[sys.argv[0], "-v", sys.argv[1]], exit=False).result
red = {case(test) for test, _ in result.failures + result.errors}
green = result.testsRun - len(red)
if green or result.skipped or not result.testsRun:
    print(f"{green} of {result.testsRun} cases passed, {len(result.skipped)} skipped: "
          "they cannot fail", file=sys.stderr)
    sys.exit(0)
print(f"every case failed ({result.testsRun} of {result.testsRun}), as it must", file=sys.stderr)
sys.exit(1)
