"""What powers writes: the table, the summary, and the same whatever its arguments."""

import fcntl
import os
import re
import select
import socket
import subprocess
import tempfile
import termios
import time
import tty
import unittest

from groups import group
from harness import (NEWLINE, STALL, SUMMARY, TABLE, TIMEOUT, assert_table_and_summary, command,
                     kill_on_exit, need, read_until, run, run_to_file, wait_for_stdin_read)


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


def non_blocking(fd):
    """Set fd's description non-blocking, as a parent may leave it; return its flags."""
    flags = fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK
    fcntl.fcntl(fd, fcntl.F_SETFL, flags)
    return flags


# Non-blocking descriptors are POSIX's.
@group(builds="posix", wait=True)
class NonBlockingOutputTest(unittest.TestCase):
    """A standard output that another program left non-blocking, where the C
    library drops what the output has no room for at once."""

    HOLD = 1.0

    def test_a_terminal_held_back_gets_every_row_and_the_time_counts_the_hold(self):
        # On a terminal, standard input and output are one description.
        controller, terminal = os.openpty()
        self.addCleanup(os.close, controller)
        self.addCleanup(os.close, terminal)
        # Line feeds left as they are: turned into CR LF, the pair of a row
        # written just as the output stops can be lost in the kernel, by a
        # plain printf loop as by powers.
        mode = termios.tcgetattr(terminal)
        mode[1] &= ~termios.OPOST
        termios.tcsetattr(terminal, termios.TCSANOW, mode)
        flags = non_blocking(terminal)
        proc = subprocess.Popen(command(), stdin=terminal, stdout=terminal, stderr=terminal,
                                start_new_session=True)
        kill_on_exit(self, proc)
        # The table has begun, and cannot end while the terminal takes
        # nothing: the hold, as ^S makes it, lies inside the timed interval.
        begun = read_until(self, controller, b"\n")
        termios.tcflow(terminal, termios.TCOOFF)
        held = time.monotonic()
        time.sleep(self.HOLD)
        held = time.monotonic() - held
        termios.tcflow(terminal, termios.TCOON)
        seconds = assert_table_and_summary(self, begun + read_until(self, controller, b" seconds"), b"\n")
        self.assertGreaterEqual(seconds, held - 0.002, "the hold is not in the time")
        wait_for_stdin_read(self, proc)
        os.write(controller, b"\r")
        self.assertEqual(proc.wait(timeout=STALL), 0)
        self.assertEqual(fcntl.fcntl(terminal, fcntl.F_GETFL), flags,
                         "the flags it shares with its parent")

    def test_the_summary_waits_for_a_socket_that_cannot_be_opened_anew(self):
        # Rows are lost there, but not the result.
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        with theirs:
            theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
            non_blocking(theirs.fileno())
            proc = subprocess.Popen(command(), stdin=subprocess.DEVNULL, stdout=theirs)
        kill_on_exit(self, proc)
        # Nothing read until it has ended or, full, waits for room.
        try:
            proc.wait(timeout=1)
        except subprocess.TimeoutExpired:
            pass
        output = read_until(self, ours.fileno(), b" seconds")
        self.assertEqual(proc.wait(timeout=STALL), 0)
        self.assertRegex(output, NEWLINE + SUMMARY.pattern)

    def test_a_file_keeps_its_offset(self):
        # As in: powers >> log, with the flag left on.
        with tempfile.NamedTemporaryFile() as file:
            file.write(b"earlier\n")
            file.flush()
            fd = os.open(file.name, os.O_WRONLY | os.O_APPEND | os.O_NONBLOCK)
            try:
                result = run(stdout=fd)
            finally:
                os.close(fd)
            self.assertEqual(result.returncode, 0)
            file.seek(0)
            output = file.read()
        self.assertTrue(output.startswith(b"earlier\n"), output[:40])
        assert_table_and_summary(self, output[len(b"earlier\n"):])

    def test_a_pseudo_terminals_controlling_side_is_not_opened_anew(self):
        # Opened anew, it would be another pseudo-terminal, which nobody
        # reads. It stays non-blocking, and its room comes back a little at a
        # time: rows, and even the summary, may be lost there.
        controller, terminal = os.openpty()
        self.addCleanup(os.close, controller)
        self.addCleanup(os.close, terminal)
        tty.setraw(terminal)
        non_blocking(controller)
        proc = subprocess.Popen(command(), stdin=subprocess.DEVNULL, stdout=controller,
                                start_new_session=True)
        kill_on_exit(self, proc)
        first_row = TABLE[:TABLE.index(b"\n") + 1]
        begun = read_until(self, terminal, b"\n")
        self.assertTrue(begun.startswith(first_row), begun[:40])
        deadline = time.monotonic() + STALL
        while proc.poll() is None:
            self.assertLess(time.monotonic(), deadline, "it did not end")
            if select.select([terminal], [], [], 0.1)[0]:
                os.read(terminal, 65536)
        self.assertEqual(proc.returncode, 0)


if __name__ == "__main__":
    unittest.main()
