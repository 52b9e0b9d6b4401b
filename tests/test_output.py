"""What powers writes: the table, the summary, and the same whatever its arguments."""

import fcntl
import itertools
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
from harness import (NEWLINE, STALL, TABLE, TIMEOUT, PseudoTerminal, as_root,
                     assert_no_descriptor_of_its_own, assert_table_and_summary, controlled_by,
                     read_to_the_summary, rows, run, run_to_file, start, start_traced,
                     wait_for_stdin_read, without_reopening)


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
class WritesTest(unittest.TestCase):
    """Standard output gets the writes the C library gives it, non-blocking
    or not: on a terminal each row as it is made, elsewhere blocks of the
    output's own size. That is part of what is measured."""

    # A write to standard output as strace logs it as it begins, and the
    # count of bytes handed to it.
    WRITE = re.compile(r'\bwrite\(1, "(?:[^"\\]|\\.)*"(?:\.\.\.)?, (\d+)')

    def writes(self, output, read_end, newline=NEWLINE):
        """Run onto output, which is then closed here; return the sizes of
        the writes to standard output."""
        with tempfile.NamedTemporaryFile("r") as log:
            proc = start_traced(self, "write", log.name, stdin=subprocess.DEVNULL, stdout=output)
            os.close(output)
            read_to_the_summary(self, read_end, newline)
            proc.wait(timeout=TIMEOUT)
            return [int(n) for n in self.WRITE.findall(log.read())]

    def test_each_row_is_written_on_its_own_on_a_terminal(self):
        for blocking in (True, False):
            with self.subTest(terminal="blocking" if blocking else "non-blocking"):
                pty = PseudoTerminal(self)
                os.set_blocking(pty.terminal, blocking)
                output = os.dup(pty.terminal)
                # The master then reads the end of the output when powers ends.
                pty.close_terminal()
                wanted = [len(row) + 1 for row in rows()]
                writes = self.writes(output, pty.master, b"\r\n")[:len(wanted)]
                # Compared here: a diff of the lists would take minutes.
                first = next((i for i, (got, want) in enumerate(zip(writes, wanted))
                              if got != want), min(len(writes), len(wanted)))
                self.assertEqual(writes[first:first + 4], wanted[first:first + 4],
                                 f"a write for each row, line feed and all, from row {first + 1}")

    def test_blocks_of_the_outputs_size_on_a_pipe_or_a_socket(self):
        for kind, blocking in itertools.product(("pipe", "socket"), (True, False)):
            with self.subTest(output=kind, blocking=blocking):
                output, read_end = roomy_pipe(self) if kind == "pipe" else roomy_socket(self)
                os.set_blocking(output, blocking)
                block = os.fstat(output).st_blksize
                writes = self.writes(output, read_end)
                self.assertEqual(set(writes[:-1]), {block}, "the sizes of the writes")
                self.assertLessEqual(writes[-1], block, "the last write")


# Room for the whole output, so that no write has to wait and none is split.
ROOM = 1 << 20


def roomy_pipe(test):
    """A pipe with room for the whole output: its write end and read end."""
    read_end, write_end = os.pipe()
    test.addCleanup(os.close, read_end)
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, ROOM)
    return write_end, read_end


def roomy_socket(test):
    """A stream socket with room for the whole output: its end for powers
    and the test's end."""
    ours, theirs = socket.socketpair()
    test.addCleanup(ours.close)
    theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, ROOM)
    # Its end, detached, is closed when powers has it, so that ours reads the
    # end of the output when powers ends.
    return theirs.detach(), ours.fileno()


def non_blocking(fd):
    """Set fd's description non-blocking, as a parent may leave it; return its flags."""
    flags = fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK
    fcntl.fcntl(fd, fcntl.F_SETFL, flags)
    return flags


class Output:
    """A standard output for powers, left non-blocking, and its other end,
    which the test reads; on a terminal, standard input too."""

    def __init__(self, test, given, read_end, stdin=None, newline=b"\n", key=None):
        self.given, self.read_end, self.newline = given, read_end, newline
        self.stdin = given if stdin is None else stdin
        self.flags = non_blocking(given)
        # Without a terminal, a pipe's byte ends the wait.
        if key is None:
            wait_end, self.key_end = os.pipe()
            test.addCleanup(os.close, wait_end)
            test.addCleanup(os.close, self.key_end)
            self.stdin, key = wait_end, lambda: os.write(self.key_end, b"x")
        self.key = key


def terminal(test):
    """A pseudo-terminal, whose line feeds go out as they are: turned into CR
    LF, the pair of a row written just as the output stops can be lost in the
    kernel, by a plain printf loop as by powers."""
    pty = PseudoTerminal(test)
    pty.set_mode(oflag_off=termios.OPOST)
    # Standard input and output are one description, as a terminal's are.
    output = Output(test, pty.terminal, pty.master, key=lambda: pty.type(b"\r"))
    output.stop = lambda: termios.tcflow(pty.terminal, termios.TCOOFF)
    output.start = lambda: termios.tcflow(pty.terminal, termios.TCOON)
    return output


def master(test):
    """A pseudo-terminal's master, as a terminal emulator holds it: opened
    anew, it would be another pseudo-terminal, which nobody reads."""
    pty = PseudoTerminal(test)
    tty.setraw(pty.terminal)
    return Output(test, pty.master, pty.terminal)


def pipe(test):
    read_end, write_end = os.pipe()
    test.addCleanup(os.close, read_end)
    test.addCleanup(os.close, write_end)
    return Output(test, write_end, read_end)


def stream_socket(test):
    """A socket, which cannot be opened anew at all, with little room."""
    ours, theirs = socket.socketpair()
    test.addCleanup(ours.close)
    test.addCleanup(theirs.close)
    theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    return Output(test, theirs.fileno(), ours.fileno())


# Non-blocking descriptors are POSIX's.
@group(builds="posix", wait=True)
class NonBlockingOutputTest(unittest.TestCase):
    """A standard output that another program left non-blocking, where the C
    library drops what the output has no room for at once: every row and the
    summary arrive all the same, however long the reader keeps them waiting,
    and the time counts that wait. The flag stays, since the program that
    left it shares it, and nothing is opened anew."""

    HOLD = 1.0
    OUTPUTS = {"terminal": terminal, "master": master, "pipe": pipe, "socket": stream_socket}

    def hold_back(self, output, proc, stop, late):
        """Once the table has begun, with late make the output non-blocking
        only now; then take nothing of it for a while: read nothing, and
        with stop, stop the terminal as ^S does. Return how long."""
        deadline = time.monotonic() + TIMEOUT
        while not select.select([output.read_end], [], [], 0.1)[0]:
            self.assertIsNone(proc.poll(), "it ended without a row")
            self.assertLess(time.monotonic(), deadline, "the table never began")
        if late:
            non_blocking(output.given)
        if stop:
            output.stop()
        held = time.monotonic()
        time.sleep(self.HOLD)
        held = time.monotonic() - held
        if stop:
            output.start()
        return held

    def every_row(self, kind, stop=False, late=False, **how):
        output = self.OUTPUTS[kind](self)
        if late:
            os.set_blocking(output.given, True)
        proc = start(self, stdin=output.stdin, stdout=output.given, start_new_session=True, **how)
        held = self.hold_back(output, proc, stop, late)
        seconds = read_to_the_summary(self, output.read_end, output.newline)
        self.assertGreaterEqual(seconds, held - 0.002, "the hold is not in the time")
        wait_for_stdin_read(self, proc)
        assert_no_descriptor_of_its_own(self, proc)
        output.key()
        self.assertEqual(proc.wait(timeout=STALL), 0)
        self.assertEqual(fcntl.fcntl(output.given, fcntl.F_GETFL), output.flags,
                         "the flags it shares with its parent")

    def every_output(self, late=False):
        for kind, stop in [("terminal", True), *((kind, False) for kind in self.OUTPUTS)]:
            with self.subTest(output=kind + (", held with ^S" if stop else "")):
                self.every_row(kind, stop, late)

    def test_every_output_gets_every_row(self):
        self.every_output()

    def test_every_row_when_the_flag_comes_after_the_start(self):
        # As another program on the same terminal, or the reader of a
        # pipe, may set it while the table is written.
        self.every_output(late=True)

    @as_root
    def test_every_row_where_it_may_not_open_its_output_anew(self):
        # What could be opened anew: a terminal and a pipe.
        for condition, how in without_reopening(self).items():
            for kind, stop in (("terminal", False), ("terminal", True), ("pipe", False)):
                with self.subTest(output=kind + (", held with ^S" if stop else ""),
                                  condition=condition):
                    self.every_row(kind, stop, **how)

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


# Controlling terminals are POSIX's.
@group(builds="posix")
class IndirectTerminalTest(unittest.TestCase):
    """A standard output opened through /dev/tty, which means the terminal
    that controlled the program that opened it; the program itself has
    another. Only the terminal it was given gets the table."""

    def test_the_table_goes_to_the_terminal_given(self):
        given, own = PseudoTerminal(self), PseudoTerminal(self)
        proc = start(self, stdin=subprocess.DEVNULL,
                     preexec_fn=controlled_by(own.terminal, given.terminal, 1))
        given.close_terminal()
        read_to_the_summary(self, given.master, b"\r\n")
        self.assertEqual(proc.wait(timeout=STALL), 0)
        # Its own terminal stays open here, so that what reached it stays to be read.
        ready, _, _ = select.select([own.master], [], [], 0)
        self.assertFalse(ready, "output on its own terminal")


if __name__ == "__main__":
    unittest.main()
