"""What powers writes: the table, the summary, and the same whatever its arguments."""

import os
import re
import subprocess
import tempfile
import unittest

from groups import group
from harness import (NEWLINE, TABLE, TIMEOUT, assert_table_and_summary, command, kill_on_exit,
                     need, read_until, run, run_to_file)


def run_everywhere():
    """Run once onto a pipe and once into a file; yield where, result and output."""
    result = run()
    yield "pipe", result, result.stdout
    yield "file", *run_to_file()


@group(host="any")
class TableTest(unittest.TestCase):
    def test_whole_output_on_a_pipe_and_in_a_file(self):
        for where, result, output in run_everywhere():
            with self.subTest(where=where):
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")
                assert_table_and_summary(self, output)
                self.assertEqual(output.count(b"\n"), 10001)
                self.assertEqual(output.count(NEWLINE), 10001)
                self.assertFalse(output.endswith(b"\n"))

    def test_rows_where_the_fields_widen(self):
        lines = run().stdout.split(NEWLINE)
        cases = {
            1: "  1     1        1",
            316: "316 99856 31554496",
            317: "317 100489 31855013",
            464: "464 215296 99897344",
            465: "465 216225 100544625",
            999: "999 998001 997002999",
            1000: "1000 1000000 1000000000",
            1291: "1291 1666681 2151685171",
            10000: "10000 100000000 1000000000000",
        }
        for n, row in cases.items():
            with self.subTest(n=n):
                self.assertEqual(lines[n - 1].decode(), row)
        self.assertEqual(lines[10000], b"", "an empty line before the summary")


@group(host="any", status=False)
class SummaryTest(unittest.TestCase):
    def test_a_quick_run_reports_a_short_time(self):
        seconds = assert_table_and_summary(self, run().stdout)
        self.assertLess(seconds, 60)
        self.assertAlmostEqual(seconds * 1000, round(seconds * 1000), places=6,
                               msg="a whole number of milliseconds")

    def test_nothing_follows_the_word_seconds(self):
        output = run().stdout
        self.assertTrue(output.endswith(b" seconds"), output[-40:])
        self.assertEqual(output[len(TABLE):len(TABLE) + len(NEWLINE) + 7], NEWLINE + b"Time = ")


@group(host="any")
class ArgumentsTest(unittest.TestCase):
    def test_arguments_change_nothing(self):
        cases = [
            ["--help"],
            ["-h", "-v", "--version"],
            ["10"],
            [""],
            ["a b", "*", "%d%n%s"],
            [str(n) for n in range(200)],
        ]
        for args in cases:
            with self.subTest(args=args[:4]):
                result = run(args)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")
                assert_table_and_summary(self, result.stdout)


# strace is POSIX's.
@group(builds="posix", status=False)
class TerminalWritesTest(unittest.TestCase):
    """On a terminal the C library writes each row as it is made: the time a
    terminal takes over every one of them is what is measured there."""

    def test_each_row_is_written_on_its_own(self):
        strace = need(self, "strace", "strace")
        controller, terminal = os.openpty()
        self.addCleanup(os.close, controller)
        with tempfile.NamedTemporaryFile("r") as log:
            # The leak check of a sanitizer build cannot work under ptrace.
            proc = subprocess.Popen([strace, "-f", "-qq", "-e", "trace=write", "-o", log.name,
                                     *command()], stdin=subprocess.DEVNULL, stdout=terminal,
                                    env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
            kill_on_exit(self, proc)
            os.close(terminal)
            assert_table_and_summary(self, read_until(self, controller, b" seconds"), b"\r\n")
            proc.wait(timeout=TIMEOUT)
            writes = len(re.findall(r"\bwrite\(1, ", log.read()))
        self.assertGreaterEqual(writes, 10000, "writes to standard output")


if __name__ == "__main__":
    unittest.main()
