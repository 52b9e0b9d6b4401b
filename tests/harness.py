"""Runs the built powers the way a user does, and knows what it must write.

The environment names the program (POWERS, POWERS_SCRIPTED_CLOCK), what runs it
(POWERS_LAUNCHER: empty, or Wine for the Windows build) and what it was built
for (POWERS_PLATFORM: posix or windows).
"""

import errno
import os
import platform
import re
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

POWERS = os.environ["POWERS"]
SCRIPTED_CLOCK = os.environ["POWERS_SCRIPTED_CLOCK"]
# The clock unit of POWERS, with a driver that hands it readings.
CLOCK_UNIT = os.environ.get("POWERS_CLOCK_UNIT")
LAUNCHER = shlex.split(os.environ.get("POWERS_LAUNCHER", ""))
WINDOWS = os.environ["POWERS_PLATFORM"] == "windows"
# Windows writes standard output in text mode.
NEWLINE = b"\r\n" if WINDOWS else b"\n"
NATIVE = not LAUNCHER

# How long a run may take: long enough for Wine to start on a loaded machine,
# and natively short enough that a program that hangs is told as such.
TIMEOUT = 10 if NATIVE else 120
# How long a program that has started may take over its next step: a word
# more of output, or its end once it has its character. Wine on a loaded
# machine has been seen to take over ten seconds to end.
STALL = 10 if NATIVE else 30


def rows():
    """The table's rows, worked out here rather than taken from the program."""
    return [f"{n:3d} {n * n:5d} {n ** 3:8d}" for n in range(1, 10001)]


def table(newline=NEWLINE):
    return b"".join(row.encode() + newline for row in rows())


TABLE = table()


def command(program=POWERS, args=()):
    return [*LAUNCHER, program, *args]


def run(args=(), program=POWERS, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, **kwargs):
    """Run to the end, standard error captured, by default standard output too."""
    return subprocess.run(command(program, args), stdin=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=TIMEOUT, **kwargs)


def run_to_file(args=(), program=POWERS, **kwargs):
    """Run with standard output on a regular file; return the result and the file's bytes."""
    with tempfile.TemporaryFile() as file:
        result = run(args, program, stdout=file, **kwargs)
        file.seek(0)
        return result, file.read()


def read_until(test, fd, ending, clean=lambda output: output):
    """Read fd until what came, cleaned, ends with ending; return it cleaned."""
    output = b""
    while not clean(output).endswith(ending):
        ready, _, _ = select.select([fd], [], [], STALL if output else TIMEOUT)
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


SUMMARY = re.compile(rb"Time = (?P<value>[^ \r\n]+) seconds\Z")


def assert_table_and_summary(test, output, newline=NEWLINE):
    """Assert that output is the whole table, an empty line and a summary, with
    nothing after it; return the summary's seconds."""
    expected = TABLE if newline == NEWLINE else table(newline)
    test.assertEqual(output[:len(expected)], expected, "the table")
    rest = output[len(expected):]
    test.assertTrue(rest.startswith(newline), f"no empty line before {rest[:40]!r}")
    match = SUMMARY.match(rest, len(newline))
    test.assertIsNotNone(match, f"summary {rest!r}")
    value = match["value"].decode()
    seconds = float(value)
    test.assertEqual("%g" % seconds, value, "the value as %g writes it")
    test.assertGreaterEqual(seconds, 0)
    return seconds


def need(test, tool, package):
    """Return the path of tool, a command or a file's absolute path, or skip
    the test for want of it; in CI, fail instead."""
    path = tool if os.path.isabs(tool) else shutil.which(tool)
    if path and os.path.exists(path):
        return path
    message = f"{tool} is missing: install the package {package}"
    if os.environ.get("CI") == "true":
        test.fail(message)
    test.skipTest(message)


def kill_on_exit(test, proc):
    def stop():
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    test.addCleanup(stop)


# The system calls that wait for standard input, by machine: read, and the polls.
WAIT_CALLS = {"x86_64": ("0", {"7", "271"}), "aarch64": ("63", {"73"})}


def wait_for_stdin_read(test, proc):
    """Wait until proc blocks waiting for its standard input.

    Natively on Linux the kernel tells when the process sits in read(0, ...),
    or in poll when standard input is non-blocking; under a launcher, or on
    Windows, there is no such view, so the process has to outlive a second.
    """
    calls = WAIT_CALLS.get(platform.machine()) if sys.platform == "linux" else None
    if not NATIVE or calls is None:
        still_waiting(test, proc)
        return
    read, polls = calls

    def reads_stdin(argument):
        # Its standard input, or a descriptor of its own for the same file.
        fd = f"/proc/{proc.pid}/fd/{int(argument, 16)}"
        try:
            return os.readlink(fd) == os.readlink(f"/proc/{proc.pid}/fd/0")
        except OSError:
            return False

    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        test.assertIsNone(proc.poll(), "it ended instead of waiting")
        with open(f"/proc/{proc.pid}/syscall") as f:
            call = f.read().split()[:2]
        if call[:1] == [read] and reads_stdin(call[1]) or call[:1] and call[0] in polls:
            return
        time.sleep(0.01)
    test.fail("it never came to wait for standard input")


def still_waiting(test, proc, seconds=1, msg="it did not wait"):
    """Assert that proc is still running after seconds."""
    with test.assertRaises(subprocess.TimeoutExpired, msg=msg):
        proc.wait(timeout=seconds)


def end_the_wait(test, proc, send, status=0):
    """Once proc waits for its standard input, call send(); proc must then end
    with status within a step's time."""
    wait_for_stdin_read(test, proc)
    send()
    test.assertEqual(proc.wait(timeout=STALL), status)
