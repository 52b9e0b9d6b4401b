"""Starting, waiting for and ending the processes the displays and the runs
start, and what they said."""

import os
import re
import signal
import subprocess
import sys
import time

START_LIMIT = 30  # seconds for a terminal or a server to start
CLOSE_LIMIT = 10  # seconds for a terminal to close once the wrapper has ended
POLL = 0.01  # seconds between this script's own looks
# In the environment of all that a sitting starts: its scratch directory, or
# for what a run starts, that run's directory in it; by it what is left
# behind is found and ended.
MARK = "POWERS_BENCH_RUN"
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


class Failed(Exception):
    """What went wrong, in a short line; details: the rest, for the data, or None."""

    def __init__(self, why, details=None):
        super().__init__(why)
        self.details = details

    def described(self):
        """The line and its details, in one."""
        return f"{self}: {self.details}" if self.details else str(self)


def watcher_seconds(seconds):
    """A limit in seconds as a watcher takes it: whole, or with its fraction."""
    return f"{seconds:.9f}".rstrip("0").rstrip(".")


def quiet(argv, env=None, timeout=START_LIMIT):
    """Standard output, or else standard error, of a short command, or "" if it cannot run."""
    try:
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, env=env, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return result.stdout.strip() or result.stderr


def stop(proc):
    """End a process this script started, and its process group."""
    if proc.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, None)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(wait)
            return
        except subprocess.TimeoutExpired:
            pass


def tail(path):
    """The last few kilobytes of a file, without terminal escapes."""
    try:
        with open(path, "rb") as file:
            file.seek(max(0, os.fstat(file.fileno()).st_size - 4096))
            return ESCAPE.sub(b"", file.read())
    except FileNotFoundError:
        return b""


def last_said(path):
    lines = tail(path).decode(errors="replace").strip().splitlines()
    return lines[-1].strip() if lines else ""


def ended(name, proc, said, when):
    """A process that ended before its time, in words: its status and its last words."""
    return (f"{name} ended (status {proc.returncode}) {when}: "
            f"{last_said(said) or 'it said nothing'}")


def wait_for(what, limit):
    """What what() gives, once it gives something, or None after limit seconds."""
    deadline = time.monotonic() + limit
    while True:
        found = what()
        if found is not None or time.monotonic() > deadline:
            return found
        time.sleep(POLL)


def holding(mark):
    """The processes whose MARK is mark, or a directory under it."""
    found, wanted = [], f"{MARK}={mark}".encode()
    for pid in (int(name) for name in os.listdir("/proc") if name.isdigit()):
        try:
            with open(f"/proc/{pid}/environ", "rb") as file:
                if any(v == wanted or v.startswith(wanted + b"/") for v in file.read().split(b"\0")):
                    found.append(pid)
        except OSError:
            pass
    return found


def end_holding(mark):
    """End, and name, every process left with that mark."""
    for pid in holding(mark):
        if pid == os.getpid():
            continue
        print(f"terminals.py: process {pid} was left behind; ending it", file=sys.stderr)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def started(argv, log, **options):
    """A server of the display's, in a session of its own, saying what it says into log."""
    with open(log, "wb") as out:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                start_new_session=True, **options)


class Interrupted(KeyboardInterrupt):
    """A signal that ends the sitting: SIGINT, SIGTERM or SIGHUP, by its name."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.name = signal.Signals(signum).name


def interrupt(signum, frame):
    """Raise Interrupted, once: a signal after it is ignored, so that what the
    sitting started is ended and its data written whole."""
    quiet_now()
    raise Interrupted(signum)


def quiet_now():
    """From here on, the signals that end a sitting are ignored."""
    for number in SIGNALS:
        signal.signal(number, signal.SIG_IGN)


SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Unavailable(Failed):
    """A display that cannot show its terminals here: its line says why."""
