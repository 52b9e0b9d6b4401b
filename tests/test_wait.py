"""The wait at the end: end-of-file, one character, a terminal's Enter."""

import errno
import fcntl
import os
import re
import select
import subprocess
import tempfile
import time
import unittest

from harness import (TIMEOUT, WINDOWS, command, kill_on_exit, run, summary_value,
                     wait_for_stdin_read)

# Wine's console hides the cursor while it writes, and shows it again after.
CURSOR = re.compile(rb"\x1b\[\?25[lh]")


def read_until(test, fd, ending, clean=lambda output: output):
    """Read fd until what came, cleaned, ends with ending; return it cleaned."""
    output = b""
    deadline = time.monotonic() + TIMEOUT
    while not clean(output).endswith(ending):
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        test.assertTrue(ready, f"no {ending!r} after {output[-60:]!r}")
        try:
            data = os.read(fd, 65536)
        except OSError as error:
            # A terminal whose other side has closed reads as EIO.
            if error.errno != errno.EIO:
                raise
            data = b""
        test.assertTrue(data, f"output ended after {output[-60:]!r}")
        output += data
    return clean(output)


class EndOfFileTest(unittest.TestCase):
    def test_end_of_file_ends_the_wait(self):
        with tempfile.TemporaryFile() as empty:
            cases = {
                "/dev/null": subprocess.DEVNULL,
                "empty file": empty,
                "closed": None,
            }
            for name, stdin in cases.items():
                with self.subTest(stdin=name):
                    # Closing the descriptor in the child leaves no standard input at all.
                    close = (lambda: os.close(0)) if stdin is None else None
                    result = run(stdin=stdin, preexec_fn=close)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    summary_value(self, result.stdout)


class CharacterTest(unittest.TestCase):
    def start(self):
        proc = subprocess.Popen(command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        kill_on_exit(self, proc)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.stdin.close)
        return proc

    def test_summary_is_out_while_it_waits(self):
        proc = self.start()
        output = read_until(self, proc.stdout.fileno(), b" seconds")
        summary_value(self, output)
        wait_for_stdin_read(self, proc)

    def test_one_character_ends_the_wait(self):
        # The pipe stays open: the character alone, without a line feed, does it.
        for typed in (b"x", b"\n", b"a whole line\n"):
            with self.subTest(typed=typed):
                proc = self.start()
                read_until(self, proc.stdout.fileno(), b" seconds")
                wait_for_stdin_read(self, proc)
                proc.stdin.write(typed)
                proc.stdin.flush()
                self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
                self.assertEqual(proc.stdout.read(), b"", "nothing after the summary")


class TerminalTest(unittest.TestCase):
    def test_enter_on_a_terminal_ends_the_wait(self):
        controller, terminal = os.openpty()
        self.addCleanup(os.close, controller)
        proc = subprocess.Popen(command(), stdin=terminal, stdout=terminal, stderr=terminal,
                                start_new_session=True)
        kill_on_exit(self, proc)
        os.close(terminal)

        # The terminal turns each line feed into CR LF. On Windows the console
        # writes CR LF itself, which the terminal makes CR CR LF.
        if WINDOWS:
            newline, clean = b"\r\r\n", lambda output: CURSOR.sub(b"", output)
        else:
            newline, clean = b"\r\n", lambda output: output
        output = read_until(self, controller, b" seconds", clean)
        summary_value(self, output, newline)
        wait_for_stdin_read(self, proc)
        # Enter, as a terminal sends it.
        os.write(controller, b"\r")
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0)


class NonBlockingInputTest(unittest.TestCase):
    """A parent may leave standard input non-blocking; the program still waits."""

    def test_still_waits_and_one_character_ends_it(self):
        controller, terminal = os.openpty()
        self.addCleanup(os.close, controller)
        self.addCleanup(os.close, terminal)
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        cases = {
            # The writer stays open and silent until it sends one byte.
            "pipe": (read_end, lambda: os.write(write_end, b"x")),
            # Its own open of the terminal, so that standard output blocks as usual.
            "terminal": (os.open(os.ttyname(terminal), os.O_RDONLY | os.O_NOCTTY),
                         lambda: os.write(controller, b"\r")),
        }
        self.addCleanup(os.close, cases["terminal"][0])
        for name, (stdin, send) in cases.items():
            with self.subTest(stdin=name):
                flags = fcntl.fcntl(stdin, fcntl.F_GETFL) | os.O_NONBLOCK
                fcntl.fcntl(stdin, fcntl.F_SETFL, flags)
                proc = subprocess.Popen(command(), stdin=stdin, stdout=subprocess.PIPE)
                kill_on_exit(self, proc)
                self.addCleanup(proc.stdout.close)
                summary_value(self, read_until(self, proc.stdout.fileno(), b" seconds"))
                with self.assertRaises(subprocess.TimeoutExpired, msg="it did not wait"):
                    proc.wait(timeout=1)
                wait_for_stdin_read(self, proc)
                send()
                self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
                self.assertEqual(fcntl.fcntl(stdin, fcntl.F_GETFL), flags,
                                 "the flags it shares with its parent")


if __name__ == "__main__":
    unittest.main()
