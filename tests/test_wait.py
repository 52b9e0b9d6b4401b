"""The wait at the end: end-of-file, one character, a terminal's Enter, and
what it leaves of its standard input."""

import fcntl
import itertools
import os
import re
import resource
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from groups import group
from harness import (POWERS, STALL, WINDOWS, PseudoTerminal, as_root,
                     assert_no_descriptor_of_its_own, assert_table_and_summary, controlled_by,
                     end_the_wait, read_to_the_summary, run, start, start_traced, still_waiting,
                     type_into, wait_for_stdin_read, windows_path, without_reopening)

# Wine's console hides the cursor while it writes, and shows it again after.
CURSOR = re.compile(rb"\x1b\[\?25[lh]")


def start_to_the_summary(test, stdin, **kwargs):
    """Start powers on stdin with its output on a pipe; return it once its
    summary has come."""
    proc = start(test, stdin=stdin, stdout=subprocess.PIPE, **kwargs)
    test.addCleanup(proc.stdout.close)
    read_to_the_summary(test, proc.stdout.fileno())
    return proc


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
                    assert_table_and_summary(self, result.stdout)


@group(wait=True)
class CharacterTest(unittest.TestCase):
    def start(self):
        proc = start_to_the_summary(self, subprocess.PIPE)
        self.addCleanup(proc.stdin.close)
        return proc

    def test_summary_is_out_while_it_waits(self):
        wait_for_stdin_read(self, self.start())

    def test_one_character_ends_the_wait(self):
        # The pipe stays open: the character alone, without a line feed, does it.
        for typed in (b"x", b"\n", b"a whole line\n"):
            with self.subTest(typed=typed):
                proc = self.start()
                end_the_wait(self, proc, type_into(proc, typed))
                self.assertEqual(proc.stdout.read(), b"", "nothing after the summary")


def pipe_holding(test, data):
    """A pipe holding data, its writer gone; the read end."""
    read_end, write_end = os.pipe()
    test.addCleanup(os.close, read_end)
    os.write(write_end, data)
    os.close(write_end)
    return read_end


def fifo_holding(test, data):
    """A named pipe holding data, its writer gone; the read end."""
    directory = tempfile.mkdtemp()
    test.addCleanup(os.rmdir, directory)
    path = os.path.join(directory, "fifo")
    os.mkfifo(path)
    test.addCleanup(os.unlink, path)
    read_end = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    test.addCleanup(os.close, read_end)
    write_end = os.open(path, os.O_WRONLY)
    os.write(write_end, data)
    os.close(write_end)
    os.set_blocking(read_end, True)
    return read_end


def socket_holding(test, data):
    """A stream socket holding data, its peer done writing; our end."""
    ours, theirs = socket.socketpair()
    test.addCleanup(ours.close)
    test.addCleanup(theirs.close)
    theirs.sendall(data)
    theirs.shutdown(socket.SHUT_WR)
    return ours.fileno()


class RestOfTheInputTest(unittest.TestCase):
    """Exactly one character is taken from a pipe, a named pipe or a socket:
    what follows it is left for whoever reads next, as in
    printf 'x\nrest\n' | { powers; cat; }."""

    def test_the_rest_stays_for_the_next_reader(self):
        for kind, holding in (("pipe", pipe_holding), ("named pipe", fifo_holding),
                              ("socket", socket_holding)):
            with self.subTest(stdin=kind):
                stdin = holding(self, b"x\nrest\n")
                result = run(stdin=stdin)
                self.assertEqual(result.returncode, 0, result.stderr)
                assert_table_and_summary(self, result.stdout)
                self.assertEqual(os.read(stdin, 100), b"\nrest\n", "what it left")


# The offset set back is the C library's on Linux; on Windows one byte is
# read through the file's handle.
@group(host="any")
class FileInputTest(unittest.TestCase):
    def test_the_offset_is_left_just_past_the_character(self):
        # As in: { powers; cat; } < file
        with tempfile.TemporaryFile() as file:
            file.write(b"x\nrest\n")
            file.seek(0)
            result = run(stdin=file)
            self.assertEqual(result.returncode, 0, result.stderr)
            assert_table_and_summary(self, result.stdout)
            self.assertEqual(file.read(), b"\nrest\n", "what it left")


@group(wait=True)
class TerminalTest(unittest.TestCase):
    def test_enter_on_a_terminal_ends_the_wait(self):
        # Enter, as a terminal sends it; and a whole line typed, whose rest
        # must go with the program, not to the shell after it.
        for typed in (b"\r", b"ls -l\r"):
            with self.subTest(typed=typed):
                self.enter(typed)

    def test_a_line_of_any_length_is_taken_whole(self):
        # As a line pasted at the wait: what is left of it, the shell would
        # run. A terminal holds a line of at most 4095 characters and drops
        # the rest of a longer one. The C library reads a terminal 1024
        # bytes at a time.
        ends = {"Enter": b"\r"}
        if not WINDOWS:
            # The end-of-file key after a line ends it without a line feed,
            # and the next line is not waited for.
            ends["^D"] = b"\x04"
        for length, (end, key) in itertools.product((1023, 1024, 1025, 4000, 4095, 5000),
                                                    ends.items()):
            with self.subTest(length=length, end=end):
                self.enter(b"true;" * (length // 5) + b"x" * (length % 5) + key)

    def enter(self, typed):
        pty = PseudoTerminal(self)
        settings = termios.tcgetattr(pty.terminal)
        proc = start(self, stdin=pty.terminal, stdout=pty.terminal, stderr=pty.terminal,
                     start_new_session=True)
        pty.close_terminal()

        # The terminal turns each line feed into CR LF. On Windows the console
        # writes CR LF itself, which the terminal makes CR CR LF.
        if WINDOWS:
            newline, clean = b"\r\r\n", lambda output: CURSOR.sub(b"", output)
        else:
            newline, clean = b"\r\n", lambda output: output
        read_to_the_summary(self, pty.master, newline, clean)
        end_the_wait(self, proc, lambda: pty.type(typed))
        # The terminal keeps its settings while its other side is open.
        terminal = os.open(pty.name, os.O_RDONLY | os.O_NOCTTY)
        self.addCleanup(os.close, terminal)
        self.assertEqual(termios.tcgetattr(terminal), settings, "the terminal's settings")
        left = struct.unpack("i", fcntl.ioctl(terminal, termios.FIONREAD, bytes(4)))[0]
        self.assertEqual(left, 0, "bytes of the line left unread")


# Non-blocking descriptors are POSIX's.
@group(builds="posix", wait=True)
class NonBlockingInputTest(unittest.TestCase):
    """A parent may leave standard input non-blocking; the program still waits."""

    def test_still_waits_and_one_character_ends_it(self):
        pty = PseudoTerminal(self)
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        cases = {
            # The writer stays open and silent until it sends one byte.
            "pipe": (read_end, lambda: os.write(write_end, b"x")),
            # Its own open of the terminal, so that standard output blocks as usual.
            "terminal": (os.open(pty.name, os.O_RDONLY | os.O_NOCTTY), lambda: pty.type(b"\r")),
        }
        self.addCleanup(os.close, cases["terminal"][0])
        for name, (stdin, send) in cases.items():
            with self.subTest(stdin=name):
                flags = fcntl.fcntl(stdin, fcntl.F_GETFL) | os.O_NONBLOCK
                fcntl.fcntl(stdin, fcntl.F_SETFL, flags)
                proc = start_to_the_summary(self, stdin)
                still_waiting(self, proc)
                end_the_wait(self, proc, send)
                self.assertEqual(fcntl.fcntl(stdin, fcntl.F_GETFL), flags,
                                 "the flags it shares with its parent")


# Terminal modes are POSIX's.
@group(builds="posix", wait=True)
class NonCanonicalTerminalTest(unittest.TestCase):
    """A terminal left in non-canonical mode with no minimum count, as an earlier
    program may leave it: a read there returns nothing at once, or after its
    time, and that is no end-of-file. And one with a minimum count above one,
    where poll says nothing has come until that many keys have: one key ends
    the wait all the same."""

    def start(self, lflag_off=0, vmin=1, vtime=0, blocking=True, **how):
        pty = PseudoTerminal(self)
        settings = pty.set_mode(lflag_off, vmin=vmin, vtime=vtime)
        os.set_blocking(pty.terminal, blocking)
        proc = start_to_the_summary(self, pty.terminal, start_new_session=True, **how)
        return proc, pty, settings

    # How soon one key must end a wait that looks again now and then.
    KEY_TO_END = 0.5

    def one_key(self, vmin, vtime, blocking, **how):
        proc, pty, settings = self.start(termios.ICANON, vmin, vtime, blocking, **how)
        # A few seconds more than the terminal's time, in tenths of a
        # second: a wait that gives up is no wait.
        still_waiting(self, proc, 3 + vtime / 10)
        assert_no_descriptor_of_its_own(self, proc)
        self.end_with_one_key(proc, pty)
        self.assertEqual(termios.tcgetattr(pty.terminal), settings, "the terminal's settings")

    def end_with_one_key(self, proc, pty):
        """One key ends the wait, and soon: the user is not kept waiting for
        the next look."""
        took = end_the_wait(self, proc, lambda: pty.type(b"x"))
        self.assertLess(took, self.KEY_TO_END, "seconds from the key to the end")

    def test_still_waits_and_one_character_ends_it(self):
        # A minimum count above one holds a read of more than a byte until
        # that many keys have come; left non-blocking, it holds poll too.
        cases = [
            # vmin, vtime, blocking
            (0, 0, True),
            (0, 5, True),
            (4, 0, True),
            (4, 0, False),
        ]
        for vmin, vtime, blocking in cases:
            stty = f"-icanon min {vmin} time {vtime}" + ("" if blocking else ", non-blocking")
            with self.subTest(stty=stty):
                self.one_key(vmin, vtime, blocking)

    @as_root
    def test_one_key_where_it_may_not_open_the_terminal_anew(self):
        for condition, how in without_reopening(self).items():
            with self.subTest(condition=condition):
                self.one_key(4, 0, False, **how)

    def test_one_key_once_another_program_has_raised_the_minimum_count(self):
        # stty -icanon min 0; powers & stty min 4
        for blocking in (True, False):
            with self.subTest(terminal="blocking" if blocking else "non-blocking"):
                proc, pty, settings = self.start(termios.ICANON, 0, 0, blocking)
                wait_for_stdin_read(self, proc)
                settings = pty.set_mode(vmin=4)
                still_waiting(self, proc)
                self.end_with_one_key(proc, pty)
                self.assertEqual(termios.tcgetattr(pty.terminal), settings,
                                 "the terminal's settings")

    def test_a_read_of_nothing_is_judged_by_the_mode_it_was_made_in(self):
        # A read with a timer of three seconds, and another program that sets
        # canonical mode again while it runs: the read's nothing comes from
        # the timer, and is no end-of-file.
        proc, pty, settings = self.start(termios.ICANON, 0, 30)

        def canonical_then_enter():
            settings[3] |= termios.ICANON
            termios.tcsetattr(pty.terminal, termios.TCSANOW, settings)
            still_waiting(self, proc, 5)
            pty.type(b"\r")

        end_the_wait(self, proc, canonical_then_enter)

    def test_the_end_of_the_terminal_ends_the_wait(self):
        cases = {
            # The terminal's other side gone: a hang-up.
            "hang-up, -icanon min 0": (termios.ICANON, 0, False),
            # End-of-file typed in canonical mode, on a terminal that is still there.
            "^D, icanon": (0, 1, True),
        }
        for name, (lflag_off, vmin, typed) in cases.items():
            with self.subTest(name):
                proc, pty, settings = self.start(lflag_off, vmin)
                if typed:
                    end_the_wait(self, proc, lambda: pty.type(b"\x04"))
                    self.assertEqual(termios.tcgetattr(pty.terminal), settings,
                                     "the terminal's settings")
                else:
                    end_the_wait(self, proc, pty.close_master)


# Controlling terminals are POSIX's.
@group(builds="posix", wait=True)
class IndirectTerminalTest(unittest.TestCase):
    """A standard input opened through /dev/tty, which means the terminal that
    controlled the program that opened it; the program itself has another.
    Only a key on the terminal it was given ends the wait."""

    def test_a_key_on_the_terminal_given_ends_the_wait(self):
        given, own = PseudoTerminal(self), PseudoTerminal(self)
        settings = given.set_mode(termios.ICANON | termios.ECHO, vmin=4, vtime=0)
        proc = start_to_the_summary(self, subprocess.DEVNULL,
                                    preexec_fn=controlled_by(own.terminal, given.terminal, 0))

        def its_own_then_the_given():
            own.type(b"a line on its own terminal\r")
            still_waiting(self, proc, msg="a line on its own terminal ended the wait")
            given.type(b"x")

        end_the_wait(self, proc, its_own_then_the_given)
        self.assertEqual(termios.tcgetattr(given.terminal), settings, "the terminal's settings")


# Signals are POSIX's.
@group(builds="posix", wait=True)
class SignalTest(unittest.TestCase):
    """Signals that the parent set to be ignored, as nohup and a shell's
    background jobs do, leave the table and the wait alone; under an emulator
    they can interrupt the writes, the read, or the poll on a non-blocking
    standard input. Those left at their default end the wait, as a user who
    gives up expects."""

    IGNORED = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)

    def test_a_signal_at_its_default_ends_the_wait(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number.name):
                proc = start_to_the_summary(self, subprocess.PIPE)
                self.addCleanup(proc.stdin.close)
                end_the_wait(self, proc, lambda: proc.send_signal(number), -number)

    def ignore(self):
        for number in self.IGNORED:
            signal.signal(number, signal.SIG_IGN)

    def test_still_waits_and_one_character_ends_it(self):
        for blocking in (True, False):
            with self.subTest(stdin="pipe" if blocking else "non-blocking pipe"):
                read_end, write_end = os.pipe()
                self.addCleanup(os.close, write_end)
                os.set_blocking(read_end, blocking)
                proc = start_to_the_summary(self, read_end, preexec_fn=self.ignore)
                os.close(read_end)

                def signal_then_type():
                    for number in self.IGNORED:
                        proc.send_signal(number)
                    still_waiting(self, proc, msg="a signal ended the wait")
                    os.write(write_end, b"x")

                end_the_wait(self, proc, signal_then_type)

    def test_no_row_is_lost_to_signals_while_it_writes(self):
        # A pipe of a page, read a kilobyte at a time, so that the writes
        # wait for room while the signals come: in the write itself, or, on
        # a pipe left non-blocking, in the wait for room.
        for blocking in (True, False):
            with self.subTest(stdout="pipe" if blocking else "non-blocking pipe"):
                read_end, write_end = os.pipe()
                self.addCleanup(os.close, read_end)
                fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
                os.set_blocking(write_end, blocking)
                proc = start(self, stdin=subprocess.DEVNULL, stdout=write_end,
                             preexec_fn=self.ignore)
                os.close(write_end)
                output = b""
                while data := os.read(read_end, 1024):
                    for number in self.IGNORED:
                        proc.send_signal(number)
                    output += data
                    time.sleep(0.0005)
                assert_table_and_summary(self, output)
                self.assertEqual(proc.wait(timeout=STALL), 0)


# poll is POSIX's.
@group(builds="posix", wait=True)
class FailedPollTest(unittest.TestCase):
    """A poll that fails ends the wait: it never spins."""

    def test_a_failing_poll_ends_the_wait(self):
        # A non-blocking standard input that stays silent has the program
        # waiting in poll. With no open files allowed, poll fails when it is
        # started again after a stop.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, write_end)
        os.set_blocking(read_end, False)
        # The leak check of a sanitizer build would need open files at the end.
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        proc = start_to_the_summary(self, read_end, env=env)
        os.close(read_end)

        def fail_the_poll():
            resource.prlimit(proc.pid, resource.RLIMIT_NOFILE, (0, 0))
            proc.send_signal(signal.SIGSTOP)
            proc.send_signal(signal.SIGCONT)

        end_the_wait(self, proc, fail_the_poll)


# Wine's console on a terminal, and a helper of its own, under Wine.
@group(builds="windows", wait=True)
class ConsoleLineInputTest(unittest.TestCase):
    """A console whose line input and echo a raw-mode program left off sends
    Enter as a lone carriage return, which must end the wait."""

    def test_enter_ends_the_wait(self):
        pty = PseudoTerminal(self)
        # The helper clears the console's line input, then starts powers.exe
        # on the same console, by its path under Wine's drive for the root.
        proc = start(self, [windows_path(POWERS)], os.environ["POWERS_LINE_INPUT_OFF"],
                     stdin=pty.terminal, stdout=pty.terminal, stderr=pty.terminal,
                     start_new_session=True)
        pty.close_terminal()
        read_to_the_summary(self, pty.master, b"\r\r\n", lambda output: CURSOR.sub(b"", output))
        end_the_wait(self, proc, lambda: pty.type(b"\r"))


# An eventfd is Linux's.
@group(builds="posix", wait=True)
class EventCounterTest(unittest.TestCase):
    """A standard input that gives eight bytes a read and fails a read of one,
    as an eventfd does: it is read through the stream, a buffer at a time."""

    def test_still_waits_and_a_count_ends_it(self):
        counter = os.eventfd(0)
        self.addCleanup(os.close, counter)
        proc = start_to_the_summary(self, counter)
        end_the_wait(self, proc, lambda: os.eventfd_write(counter, 1))


# poll and strace are POSIX's.
@group(builds="posix", wait=True)
class TimeLimitTest(unittest.TestCase):
    """The wait has no time limit of its own: poll is told to wait for ever."""

    POLL = re.compile(r"\b(?:poll|ppoll)\(\[\{fd=0, events=POLLIN\}\], 1, ([^,)]+)")

    def test_poll_waits_without_a_limit(self):
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, write_end)
        os.set_blocking(read_end, False)
        with tempfile.NamedTemporaryFile("r") as log:
            proc = start_traced(self, "poll,ppoll", log.name, stdin=read_end,
                                stdout=subprocess.DEVNULL)
            os.close(read_end)
            # strace writes a call as it begins.
            deadline = time.monotonic() + STALL
            while not (timeouts := self.POLL.findall(log.read())):
                self.assertIsNone(proc.poll(), "it ended without polling its standard input")
                self.assertLess(time.monotonic(), deadline, "it never polled its standard input")
                log.seek(0)
                time.sleep(0.01)
            os.write(write_end, b"x")
            self.assertEqual(proc.wait(timeout=STALL), 0)
        self.assertIn(set(timeouts), ({"-1"}, {"NULL"}), "the time limits it gave poll")


if __name__ == "__main__":
    unittest.main()
