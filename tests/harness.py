"""Runs the built powers the way a user does, and knows what it must write.

The environment names the program (POWERS, POWERS_SCRIPTED_CLOCK), what runs it
(POWERS_LAUNCHER: empty, or Wine for the Windows build) and what it was built
for (POWERS_PLATFORM: posix or windows).
"""

import atexit
import errno
import functools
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

# The summary as the benchmarks read it too.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench.common import SUMMARY  # noqa: E402

if os.name == "posix":
    import fcntl
    import resource
    import signal
    import termios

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


def command(program=POWERS, args=(), prefix=()):
    """How to run program: after prefix, a command that execs it, and the launcher."""
    return [*prefix, *LAUNCHER, program, *args]


def windows_path(path):
    """path as a program under Wine names it: on Wine's drive for the root."""
    return "Z:" + path.replace("/", "\\")


def start(test, args=(), program=POWERS, prefix=(), **kwargs):
    """Start program as command() gives it, in a process group of its own,
    which is ended when the test ends (end_on_exit)."""
    proc = subprocess.Popen(command(program, args, prefix), **own_group(kwargs))
    end_on_exit(test, proc)
    return proc


def run(args=(), program=POWERS, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, **kwargs):
    """Run to the end, standard error captured, by default standard output
    too; then, or once it has taken too long, end its process group."""
    with subprocess.Popen(command(program, args), stdin=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, **own_group(kwargs)) as proc:
        LIVE.add(proc)
        try:
            output, errors = proc.communicate(timeout=TIMEOUT)
        finally:
            end_group(proc)
    return subprocess.CompletedProcess(proc.args, proc.returncode, output, errors)


def run_to_file(args=(), program=POWERS, **kwargs):
    """Run with standard output on a regular file; return the result and the file's bytes."""
    with tempfile.TemporaryFile() as file:
        result = run(args, program, stdout=file, **kwargs)
        file.seek(0)
        return result, file.read()


def read_to_the_summary(test, fd, newline=NEWLINE, clean=lambda output: output):
    """Read fd until what came, cleaned, ends with the word seconds; assert
    that it is the whole table and the summary, lines ended by newline, and
    return the summary's seconds."""
    output = b""
    while not clean(output).endswith(b" seconds"):
        ready, _, _ = select.select([fd], [], [], STALL if output else TIMEOUT)
        test.assertTrue(ready, f"no summary after {output[-60:]!r}")
        try:
            data = os.read(fd, 65536)
        except OSError as error:
            # A terminal whose other side has closed reads as EIO.
            if error.errno != errno.EIO:
                raise
            data = b""
        test.assertTrue(data, f"output ended after {output[-60:]!r}")
        output += data
    return assert_table_and_summary(test, clean(output), newline)


def assert_table_and_summary(test, output, newline=NEWLINE):
    """Assert that output is the whole table, an empty line and a summary, with
    nothing after it; return the summary's seconds."""
    expected = TABLE if newline == NEWLINE else table(newline)
    test.assertEqual(output[:len(expected)], expected, "the table")
    rest = output[len(expected):]
    test.assertTrue(rest.startswith(newline), f"no empty line before {rest[:40]!r}")
    match = SUMMARY.fullmatch(rest, len(newline))
    test.assertIsNotNone(match, f"summary {rest!r}")
    value = match[1].decode()
    seconds = float(value)
    test.assertEqual("%g" % seconds, value, "the value as %g writes it")
    test.assertGreaterEqual(seconds, 0)
    return seconds


def left_out(test, message):
    """Skip the test, saying why; in CI, where nothing may be left out, fail it."""
    if os.environ.get("CI") == "true":
        test.fail(message)
    test.skipTest(message)


def need(test, tool, package):
    """Return the path of tool, a command or a file's absolute path, or leave
    the test out for want of it."""
    path = tool if os.path.isabs(tool) else shutil.which(tool)
    if path and os.path.exists(path):
        return path
    left_out(test, f"{tool} is missing: install the package {package}")


def need_root(test):
    """Leave the test out unless it runs as root: a case that calls it is
    declared @as_root, which runs it as root through sudo for another user."""
    if os.geteuid() != 0:
        left_out(test, "it needs root")


# Why a case that needs root is left out for a user who cannot have it.
NEEDS_ROOT = "it needs root, or sudo without a password"


@functools.cache
def sudo():
    """Whether sudo runs a command as root here without asking for a password."""
    try:
        return subprocess.run(["sudo", "-n", "true"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=TIMEOUT).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def as_root(case):
    """Declares a case that needs root. Run by another user, it runs as root
    through sudo where sudo asks no password, and is left out where not."""
    @functools.wraps(case)
    def as_root_or_through_sudo(test):
        if os.geteuid() == 0:
            return case(test)
        if not sudo():
            left_out(test, NEEDS_ROOT)
        through_sudo(test)
    return as_root_or_through_sudo


# The line of a traceback that says what failed.
FAULT = re.compile(r"^\w+(?:Error|Exception|Expired): .*$", re.M)


def through_sudo(test):
    """Run the case test as root through sudo, with this environment, in a
    runner of its own; fail with what it said where it fails."""
    runner = subprocess.Popen(
        ["sudo", "-n", "env", *(f"{name}={value}" for name, value in os.environ.items()),
         "PYTHONDONTWRITEBYTECODE=1", sys.executable, "-m", "unittest", "-v", test.id()],
        cwd=os.path.dirname(os.path.abspath(__file__)), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    # sudo passes a termination on to the runner, which then ends what it
    # started; a kill would end sudo alone.
    runner.ended_by = signal.SIGTERM
    end_on_exit(test, runner)
    said = runner.communicate()[0]
    if runner.returncode != 0:
        fault = FAULT.search(said)
        test.fail(f"{said.strip()}\nas root, through sudo: "
                  f"{fault[0] if fault else said.strip().splitlines()[-1]}")
    if skipped := re.search(r" \.\.\. skipped '(.*)'$", said, re.M):
        test.skipTest(f"as root, through sudo: {skipped[1]}")


# The programs started whose process groups have not been ended yet.
LIVE = set()


def own_group(kwargs):
    """Popen's keyword arguments, with the program in a process group of its
    own: a session of its own is one; else it is made after any preexec_fn,
    which may make that session itself."""
    if os.name != "posix" or kwargs.get("start_new_session"):
        return kwargs
    given = kwargs.get("preexec_fn")
    if given is None:
        return dict(kwargs, process_group=0)

    def then_a_group():
        given()
        if os.getpgrp() != os.getpid():
            os.setpgid(0, 0)
    return dict(kwargs, preexec_fn=then_a_group)


def processes():
    """Each process's number, its parent's and its group's, by /proc."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                # The fields after the name, which may hold spaces and parentheses.
                fields = f.read().rpartition(")")[2].split()
        except OSError:
            continue
        yield int(pid), int(fields[1]), int(fields[2])


def members(group):
    """The processes in a process group."""
    return [pid for pid, _, of in processes() if of == group]


def kill_group(proc):
    """Kill proc's process group, proc and whatever it started that is still
    in the group; return whether there was one to kill."""
    if proc.returncode is not None:
        # A group outlives its leader while a member is left. Once the
        # leader is reaped, its number may be another's: then that one
        # leads a group of that number.
        if sys.platform != "linux":
            return False
        left = members(proc.pid)
        if not left or proc.pid in left:
            return False
    try:
        os.killpg(proc.pid, getattr(proc, "ended_by", signal.SIGKILL))
    except ProcessLookupError:
        return False
    return True


def end_group(proc):
    """Kill proc's process group, and reap proc and those of the group that
    the runner adopted."""
    LIVE.discard(proc)
    if os.name != "posix":
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        return
    killed = kill_group(proc)
    proc.wait()
    try:
        while killed:
            os.waitpid(-proc.pid, 0)
    except ChildProcessError:
        pass


def end_on_exit(test, proc):
    """End proc's process group when the test ends, however it ends."""
    LIVE.add(proc)
    test.addCleanup(end_group, proc)


def kill_every_group(*_):
    """Kill the group of every program started, also of one whose start had
    not returned yet: a child of the runner that leads a group."""
    live = list(LIVE)
    for proc in live:
        kill_group(proc)
    if sys.platform == "linux":
        started = {proc.pid for proc in live}
        for pid, parent, group in processes():
            if parent == os.getpid() and group == pid and pid not in started:
                try:
                    os.killpg(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


if os.name == "posix":
    # Whatever a program leaves behind, its parent gone, comes to the runner
    # rather than to init: while the runner lives it is in the runner's tree,
    # which CTest ends when a test takes too long.
    if sys.platform == "linux":
        import ctypes
        PR_SET_CHILD_SUBREAPER = 36
        ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    # An interrupt ends the runner through its exit; a hang-up or a
    # termination ends it at once, by the same signal, once the groups are
    # killed.
    atexit.register(kill_every_group)

    def end_the_runner(number, frame):
        kill_every_group()
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
    for number in (signal.SIGHUP, signal.SIGTERM):
        signal.signal(number, end_the_runner)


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
    with status within a step's time. Return how long it took to end once
    send() had returned, in seconds."""
    wait_for_stdin_read(test, proc)
    send()
    sent = time.monotonic()
    test.assertEqual(proc.wait(timeout=STALL), status)
    return time.monotonic() - sent


def start_traced(test, calls, log, **kwargs):
    """Start powers under strace, which logs the system calls named (trace=...)
    to the file log as each begins."""
    strace = need(test, "strace", "strace")
    # The leak check of a sanitizer build cannot work under ptrace.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    return start(test, prefix=[strace, "-f", "-qq", "-e", f"trace={calls}", "-o", log], env=env,
                 **kwargs)


def type_into(proc, keys):
    """A function that types keys into proc's standard input, a pipe, at once."""
    def type_them():
        proc.stdin.write(keys)
        proc.stdin.flush()
    return type_them


class PseudoTerminal:
    """A pseudo-terminal for one test: the master, as a terminal emulator holds
    it, and the terminal, which a program is given. Both are closed when the
    test ends; close_terminal() closes the terminal sooner, so that what the
    master reads ends with the program that has it."""

    def __init__(self, test):
        self.master, self.terminal = os.openpty()
        self.name = os.ttyname(self.terminal)
        self._open = [self.master, self.terminal]
        test.addCleanup(self.close)

    def _close(self, fd):
        if fd in self._open:
            self._open.remove(fd)
            os.close(fd)

    def close_terminal(self):
        self._close(self.terminal)

    def close_master(self):
        self._close(self.master)

    def close(self):
        for fd in list(self._open):
            self._close(fd)

    def set_mode(self, lflag_off=0, oflag_off=0, vmin=None, vtime=None):
        """Change the terminal's mode as stty would; return the whole mode."""
        mode = termios.tcgetattr(self.terminal)
        mode[1] &= ~oflag_off
        mode[3] &= ~lflag_off
        if vmin is not None:
            mode[6][termios.VMIN] = vmin
        if vtime is not None:
            mode[6][termios.VTIME] = vtime
        termios.tcsetattr(self.terminal, termios.TCSANOW, mode)
        return termios.tcgetattr(self.terminal)

    def type(self, keys):
        os.write(self.master, keys)


def controlled_by(terminal, indirect, fd):
    """A preexec_fn that gives the program the controlling terminal terminal,
    and as its descriptor fd a non-blocking open of /dev/tty made while it was
    controlled by indirect: that open means indirect, whatever /dev/tty names
    later."""
    def control():
        os.setsid()
        fcntl.ioctl(indirect, termios.TIOCSCTTY, 0)
        os.dup2(os.open("/dev/tty", os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY), fd)
        # Given up by a session leader, the terminal hangs up its foreground.
        hang_up = signal.signal(signal.SIGHUP, signal.SIG_IGN)
        fcntl.ioctl(indirect, termios.TIOCNOTTY)
        signal.signal(signal.SIGHUP, hang_up)
        fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
    return control


# Another user than the one who owns the test's terminals and may open them.
AS_NOBODY = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
# A mount namespace of its own where its descriptors' directory in /proc, and
# so /dev/fd, is an empty file system. (All of /proc hidden, the sanitizers'
# runtime could not read its options from its environment.) Only /proc is
# made private to it: in a chroot, / is no mount to change.
WITHOUT_PROC_FD = ("unshare", "--mount", "--propagation", "unchanged", "--", "sh", "-c",
                   'mount --make-rprivate /proc && mount -t tmpfs fd-hidden "/proc/$$/fd" && '
                   'exec "$0" "$@"')


def for_anyone(test, program=POWERS):
    """A copy of program that any user may run, wherever the build tree is."""
    directory = tempfile.mkdtemp(prefix="powers.")
    test.addCleanup(shutil.rmtree, directory)
    os.chmod(directory, 0o755)
    return shutil.copy(program, directory)


def without_reopening(test):
    """The ways of starting powers that keep it from opening its standard input
    or output anew, by name: each the keyword arguments for start()."""
    need_root(test)
    need(test, "setpriv", "util-linux")
    need(test, "unshare", "util-linux")
    # Preloaded by the loader of the program's machine, under qemu too; the
    # sanitizers' runtime would be first, and their leak check needs files.
    # A static program has no loader, which would need a descriptor: the
    # parent's limit does it.
    library = os.environ.get("POWERS_NO_SPARE_DESCRIPTOR")
    if library is None:
        no_spare = dict(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (3, 3)))
    else:
        preload = {"LD_PRELOAD": library} if NATIVE else {"QEMU_SET_ENV": f"LD_PRELOAD={library}"}
        no_spare = dict(env=dict(os.environ, **preload,
                                 ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0"))
    return {
        "as another user": dict(prefix=AS_NOBODY, program=for_anyone(test)),
        "with /proc/self/fd hidden": dict(prefix=WITHOUT_PROC_FD),
        "with no descriptor to spare": no_spare,
    }


def assert_no_descriptor_of_its_own(test, proc):
    """Natively, assert that proc has no descriptor open beyond its standard three."""
    if NATIVE and sys.platform == "linux":
        test.assertEqual(sorted(os.listdir(f"/proc/{proc.pid}/fd"), key=int), ["0", "1", "2"],
                         "its descriptors")
