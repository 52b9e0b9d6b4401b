"""What the harness promises the suite: a program that a case starts, and
what that program starts, end with the runner, however the runner ends."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from groups import group
from harness import STALL, end_on_exit

# A runner whose one case starts powers, under a shell that leaves a child
# of its own behind it, and waits; the shell writes both their pids to PIDS.
RUNNER = """
import subprocess, time, unittest
import harness

class Left(unittest.TestCase):
    def test_left_running(self):
        shell = 'sleep 1000 & echo $$ $! >"$PIDS.new" && mv "$PIDS.new" "$PIDS" && exec "$@"'
        harness.start(self, prefix=("sh", "-c", shell, "sh"), stdin=subprocess.PIPE,
                      stdout=subprocess.DEVNULL)
        time.sleep(1000)

unittest.main()
"""


def running(pid, mark):
    """Whether pid runs, not merely ended, and is one of those with mark."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return mark in f.read().split(b"\0")
    except OSError:
        return False


# The runner as CTest and a terminal run it, with /proc to see what is left.
@group(builds="posix", program=False)
class RunnerEndTest(unittest.TestCase):
    def test_nothing_outlives_a_runner_that_is_stopped(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                self.stop_runner(number)

    def stop_runner(self, number):
        directory = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, directory)
        pids = os.path.join(directory, "pids")
        self.addCleanup(lambda: os.path.exists(pids) and os.unlink(pids))
        value = f"{os.getpid()}.{time.time_ns()}"
        env = dict(os.environ, PIDS=pids, POWERS_RUNNER_END=value)
        runner = subprocess.Popen([sys.executable, "-c", RUNNER], env=env,
                                  cwd=os.path.dirname(os.path.abspath(__file__)),
                                  stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  process_group=0)
        end_on_exit(self, runner)
        deadline = time.monotonic() + STALL
        while not os.path.exists(pids):
            self.assertIsNone(runner.poll(), "the runner ended before its case began")
            self.assertLess(time.monotonic(), deadline, "the case never started its program")
            time.sleep(0.01)
        with open(pids) as f:
            program, child = map(int, f.read().split())
        runner.send_signal(number)
        self.assertNotEqual(runner.wait(timeout=STALL), 0)
        mark = f"POWERS_RUNNER_END={value}".encode()
        deadline = time.monotonic() + 1
        while (left := [pid for pid in (program, child) if running(pid, mark)]) and \
                time.monotonic() < deadline:
            time.sleep(0.01)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        # Their parent gone, the runner here adopted them.
        for pid in (program, child):
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass
        self.assertEqual(left, [], "the program and its child, left running")


if __name__ == "__main__":
    unittest.main()
