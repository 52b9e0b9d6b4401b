"""What the reported time means: the readings' arithmetic, and wall time spent writing."""

import fcntl
import os
import re
import select
import subprocess
import tempfile
import time
import unittest

from groups import group
from harness import (CLOCK_UNIT, SCRIPTED_CLOCK, TABLE, TIMEOUT, WINDOWS,
                     assert_table_and_summary, need, run, run_to_file, start)


def scripted(start_ticks, end_ticks):
    env = dict(os.environ, POWERS_TICKS=f"{start_ticks} {end_ticks}")
    return run_to_file(program=SCRIPTED_CLOCK, env=env)


class ArithmeticTest(unittest.TestCase):
    def test_summary_for_given_readings(self):
        cases = [
            # start, end, what the summary shows
            (0, 0, "0"),
            (5000, 5000, "0"),
            (-1, -1, "0"),
            (0, 1250, "1.25"),
            (1000, 2250, "1.25"),
            (0, 2000, "2"),
            (17, 18, "0.001"),
            (0, 999999, "999.999"),
            (0, 1000000, "1000"),
            # Where the arithmetic shows: each reading scaled on its own, by a
            # double, not their difference and not by a float; neither value
            # is a tie that C libraries round their own ways.
            (0, 1775195, "1775.19"),
            (1, 1000016, "1000.02"),
            (2147481647, 2147483647, "2"),
            # Far apart: their difference would not fit the readings' type.
            (-2147483648, 2147483647, "4.29497e+006" if WINDOWS else "4.29497e+06"),
        ]
        for start_ticks, end_ticks, shown in cases:
            with self.subTest(start=start_ticks, end=end_ticks):
                result, output = scripted(start_ticks, end_ticks)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(output.endswith(f"Time = {shown} seconds".encode()),
                                output[-40:])

    def test_the_readings_enclose_the_table_alone(self):
        result, output = scripted(0, 0)
        assert_table_and_summary(self, output)
        readings = [tuple(map(int, re.fullmatch(r"reading (\d+) at byte (\d+), (\d+) written",
                                                line).groups()))
                    for line in result.stderr.decode().splitlines()]
        self.assertEqual([r[:2] for r in readings], [(1, 0), (2, len(TABLE))],
                         "where in the stream each reading was taken")
        self.assertEqual(readings[0][2], 0, "written before the first reading")
        # The stream's buffer is the C library's, one block of the file
        # system's (twice that, once line feeds become CR LF): the last of the
        # table is still in it when the clock is read, and goes out with the
        # summary.
        written = readings[1][2]
        block = os.stat(tempfile.gettempdir()).st_blksize
        self.assertLess(written, len(TABLE), "flushed inside the timed interval")
        self.assertGreater(written, len(TABLE) - 2 * block, "held back by more than a buffer")


def wrapped(ticks):
    """A count as the clock's 32 bits hold it."""
    return (ticks + 2**31) % 2**32 - 2**31


class ClockUnit:
    """The clock unit itself, on readings of the test's choosing: whole
    milliseconds since the first reading, cut, never rounded, and -1 for a
    clock that fails."""

    def ticks(self, *arguments):
        result = run([str(a) for a in arguments], CLOCK_UNIT, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [int(line) for line in result.stdout.split()]


@group(builds="posix", program=False)
class MonotonicClockTest(ClockUnit, unittest.TestCase):
    def test_whole_milliseconds_since_the_first_reading(self):
        cases = {
            # readings, SECONDS:NANOSECONDS, the first one the origin: ticks
            "under and at a millisecond": (
                ["1000:500000000", "1000:500000000", "1000:500999999", "1000:501000000",
                 "1000:501999999"], [0, 0, 0, 1, 1]),
            "across a second, with fewer nanoseconds": (
                ["7:900000000", "8:100000000", "8:899999999", "8:900000000"], [0, 200, 999, 1000]),
            "seconds apart": (["0:0", "3:0", "86400:123456789"], [0, 3000, 86400123]),
            "2^31 ms apart, where the count wraps": (
                ["5:0", "2147488:647000000", "2147488:648000000", "4294972:296000000"],
                [0, 2**31 - 1, -2**31, 0]),
            "a clock that fails": (["fail", "1:0", "fail", "1:5000000"], [-1, 0, -1, 5]),
        }
        for name, (readings, ticks) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.ticks(*readings), ticks)


@group(builds="windows", host="any", program=False)
class PerformanceCounterTest(ClockUnit, unittest.TestCase):
    def test_whole_milliseconds_at_any_rate(self):
        # Wine's rate and others that machines have: 1 kHz, the ACPI timer's,
        # a 24 MHz crystal's and a 2.4 GHz processor's.
        for frequency in (10_000_000, 1_000, 3_579_545, 24_000_000, 2_400_000_000):
            origin = 1_000 * frequency + 17
            # The fewest counts that make a millisecond, a second and a half,
            # and those that make 2^31 - 1 and 2^31 milliseconds.
            first = -(-frequency // 1000)
            counts = [0, first - 1, first, frequency, frequency + frequency // 2,
                      -(-(2**31 - 1) * frequency // 1000), -(-2**31 * frequency // 1000)]
            with self.subTest(frequency=frequency):
                self.assertEqual(self.ticks(frequency, *(origin + c for c in counts)),
                                 [wrapped(c * 1000 // frequency) for c in counts])

    def test_a_counter_that_fails(self):
        self.assertEqual(self.ticks(10_000_000, "fail", 5, "fail", 10_005), [-1, 0, -1, 1])


class SlowReader:
    def read_slowly(self, env=None, halfway=lambda: None, blocking=True, late=False):
        """Run onto a slow reader; check the time reported against what it
        saw. With late, the reader makes the pipe non-blocking once the table
        has begun."""
        # A small pipe (a page: the kernel gives no less) read a kilobyte at a
        # time, with pauses that make the table take over a second.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        pipe_size = fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        os.set_blocking(write_end, blocking)
        # Once the program has taken its second reading, at most one stdio
        # buffer and one pipe's worth of the table are still to come, so it
        # took that reading after any read that began before here.
        chunk = 1024
        tail = len(TABLE) - (os.fstat(write_end).st_blksize + pipe_size + 2 * chunk)
        pause = 1.25 * chunk / tail
        launched = time.monotonic()
        proc = start(self, stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                     env=env)
        self.addCleanup(proc.stderr.close)
        if not late:
            os.close(write_end)

        output = b""
        first_read = last_read_before_tail = None
        if late:
            # The test holds the write end open until then.
            self.assertTrue(select.select([read_end], [], [], TIMEOUT)[0], "the table never began")
        while data := os.read(read_end, chunk):
            now = time.monotonic()
            if first_read is None:
                first_read = now
                if late:
                    os.set_blocking(write_end, False)
                    os.close(write_end)
            if len(output) < tail:
                last_read_before_tail = now
            if len(output) < len(TABLE) // 2 <= len(output) + len(data):
                halfway()
            output += data
            if len(output) < len(TABLE):
                time.sleep(pause)
        finished = time.monotonic()
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual(proc.stderr.read(), b"")

        seconds = assert_table_and_summary(self, output)
        surely_inside = last_read_before_tail - first_read
        self.assertGreater(surely_inside, 1.0, "the reader was not slow enough")
        self.assertGreaterEqual(seconds, surely_inside - 0.002)
        self.assertLessEqual(seconds, finished - launched + 0.002)

class SlowReaderTest(SlowReader, unittest.TestCase):
    def test_time_spent_waiting_for_a_slow_reader_is_reported(self):
        self.read_slowly()

    def test_a_pipe_left_non_blocking_is_waited_for_all_the_same(self):
        # As a parent may leave it: the C library would drop the rows the
        # pipe has no room for, and report the time it took to drop them.
        self.read_slowly(blocking=False)

    def test_a_pipe_made_non_blocking_after_the_start_is_waited_for_all_the_same(self):
        self.read_slowly(late=True)


# The system time is stepped for the program alone by a preloaded library,
# which a static program does not load.
@group(builds="dynamic")
class SystemTimeStepTest(SlowReader, unittest.TestCase):
    def test_a_step_of_the_system_time_changes_nothing(self):
        # The system time, and it alone, is stepped halfway through the table,
        # as an administrator or time sync might.
        faketime = need(self, f"/usr/lib/{os.uname().machine}-linux-gnu/faketime/libfaketime.so.1",
                        "libfaketime")
        for step in ("-1h", "+1h"):
            with self.subTest(step=step), tempfile.NamedTemporaryFile("w") as offset:
                offset.write("+0\n")
                offset.flush()

                def step_it():
                    with open(offset.name, "w") as rewrite:
                        rewrite.write(step + "\n")

                env = dict(os.environ, LD_PRELOAD=faketime, FAKETIME_TIMESTAMP_FILE=offset.name,
                           FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1",
                           # Under qemu the preload is qemu's, whose clock calls serve
                           # the program's; the program's own loader cannot take it.
                           QEMU_UNSET_ENV="LD_PRELOAD",
                           # The sanitizers would have their runtime loaded first.
                           ASAN_OPTIONS="verify_asan_link_order=0")
                self.read_slowly(env, step_it)


if __name__ == "__main__":
    unittest.main()
