"""The bare pseudo-terminal that nothing draws: 80x24 cells read by the
reader in C (bench/programs/reader.c), the floor the terminals are measured
against. Its "window" is the pseudo-terminal, and its watcher the reader,
which says when it read the end of the output."""

import fcntl
import os
import re
import struct
import subprocess
import termios
import time

from catalogue import COLUMNS, LINES, SETTLE
from common import READER
from displays.base import Display
from displays.processes import Failed, stop, wait_for


class Reading:
    """One run's far side of the pseudo-terminal: the reader that reads it,
    both the run's "window" and its watcher. It ends when the run's side
    closes."""
    pixels = None
    looks = None

    def __init__(self, controller, cwd):
        self.read = os.path.join(cwd, "read")
        with open(self.read, "wb") as out:
            self.reader = subprocess.Popen([READER], stdin=controller, stdout=out,
                                           stderr=subprocess.DEVNULL, start_new_session=True)

    def drawn(self, seconds):
        """When the reader read the end of the output, on the monotonic clock in ns."""
        found = wait_for(self.read_at, seconds)
        if found is None:
            raise Failed("the bare pseudo-terminal's reader did not read the end of the output")
        return found

    def read_at(self):
        with open(self.read) as file:
            found = re.search(r"^read (\d+)$", file.read(), re.M)
        return int(found[1]) if found else None

    def facts(self):
        return {}

    def stop(self):
        stop(self.reader)


class Bare(Display):
    key = "bare"
    title = "bare pseudo-terminal"

    def start(self, argv, env, cwd, said):
        """The wrapper on a fresh pseudo-terminal, and the reader at its other
        side, the run's Reading, kept with the wrapper's process."""
        controller, terminal = os.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", LINES, COLUMNS, 0, 0))
        reading = Reading(controller, cwd)
        os.close(controller)
        try:
            proc = subprocess.Popen(argv, stdin=terminal, stdout=terminal, stderr=terminal,
                                    env=env, cwd=cwd, start_new_session=True)
        finally:
            os.close(terminal)
        proc.reading = reading
        return proc

    def window(self, name, proc, said):
        return proc.reading

    def settled(self, name, window):
        time.sleep(SETTLE)
        return window

    def moved(self, window):
        return ""

    def watch(self, window, env, seconds, count=1, due=None):
        return window

    def facts(self):
        return dict(super().facts(), kernel=os.uname().release)
