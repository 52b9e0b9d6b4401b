"""Runs one group of cases against a wrong program, which the environment
names as POWERS (and POWERS_SCRIPTED_CLOCK), and tells whether the group
caught it:

    caught.py GROUP WRONG any-case|every-case

A wrong program is caught when a case of the group fails; with every-case,
for a program that does nothing right, when every case that ran failed. The
exit status is 0 when caught, 1 when not, and 77 when not for want of a tool:
cases skipped for that are counted apart from those that passed. Whatever
the group leaves running of the program, caught or not, fails it too: each
program it starts carries a mark in its environment, by which it is found.
"""

import argparse
import os
import signal
import sys
import time
import unittest

MARK = "POWERS_CAUGHT_RUN"


def left_running(mark, program):
    """The processes with mark in their environment that run program, under
    whatever launcher or prefix."""
    name = os.path.splitext(os.path.basename(program))[0].encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environment = f.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if mark in environment and any(name in word for word in words):
            found.append(int(pid))
    return found


def ended(mark, program):
    """The processes of program left running, once those that are ending have
    had a second to; those are then killed here."""
    deadline = time.monotonic() + 1
    while (left := left_running(mark, program)) and time.monotonic() < deadline:
        time.sleep(0.05)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return left


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group")
    parser.add_argument("wrong")
    parser.add_argument("mode", choices=["any-case", "every-case"])
    args = parser.parse_args()
    every_case = args.mode == "every-case"
    os.environ[MARK] = f"{os.getpid()}.{time.time_ns()}"
    mark = f"{MARK}={os.environ[MARK]}".encode()

    suite = unittest.defaultTestLoader.loadTestsFromName(args.group)
    result = unittest.TextTestRunner(stream=sys.stderr, verbosity=2,
                                     failfast=not every_case).run(suite)
    red = result.failures + result.errors
    # A case with failing subtests is counted once.
    failed = {getattr(test, "test_case", test).id() for test, _ in red}
    skipped = len(result.skipped)
    ran = result.testsRun - skipped
    passed = ran - len(failed)
    said = f"{args.wrong}, {args.group}: {len(failed)} of {ran} cases failed, {passed} passed, " \
           f"{skipped} skipped"
    caught = failed and (passed == 0 if every_case else True)
    if sys.platform == "linux" and (left := ended(mark, os.environ["POWERS"])):
        print(f"{said}: it left {len(left)} of the program's processes running "
              f"({' '.join(map(str, left))}), now killed")
        return 1
    if caught:
        test, trace = red[0]
        case = getattr(test, "test_case", test)._testMethodName
        print(f"{said}: caught, first by {case}: {trace.strip().splitlines()[-1]}")
        return 0
    if skipped and not failed:
        print(f"{said}: not caught, and cases were left out for want of a tool")
        return 77
    print(f"{said}: NOT CAUGHT: " +
          ("a case passed with a program that does nothing right" if every_case else
           "no case failed"))
    return 1


sys.exit(main())
