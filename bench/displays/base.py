"""What every display has: a window's place, the watcher of it, and the
parts of a display that most of them share."""

import dataclasses
import os
import re
import socket
import struct
import subprocess
import time

from catalogue import GEOMETRY, SETTLE
from displays.processes import START_LIMIT, Failed, ended, quiet, wait_for

VERSION = re.compile(r"(\d+(?:\.\d+)+)")
LOOK = 0.05  # seconds between looks at where a window is


@dataclasses.dataclass
class Window:
    """A window's place on the screen, in pixels; output: the Wayland output
    it is on; whole: the watcher looks at all of that output; handle: what
    the display knows the window by."""
    x: int
    y: int
    width: int
    height: int
    output: str | None = None
    whole: bool = False
    handle: object = None

    @property
    def pixels(self):
        return None if self.whole else f"{self.width}x{self.height}"

    def __str__(self):
        return f"the whole of output {self.output}" if self.whole else \
            f"{self.width}x{self.height} at {self.x},{self.y}"

    def region(self):
        return [str(n) for n in ((0, 0, 0, 0) if self.whole else
                                 (self.x, self.y, self.width, self.height))]


class Display:
    """One way of showing a terminal's window. key: the catalogue's display
    that its terminals need; cells: the size every window must have, None
    where the desktop decides; neutral: whether terminals run with the
    neutral settings; managed: whether a window manager runs; user: what goes
    before a command to run it as the display's user."""
    key = title = None
    cells = GEOMETRY
    neutral = True
    managed = False
    user = []
    owner = None  # the uid and gid of that user
    flash = None  # the calibration client of its watcher, where it has one

    def __init__(self, scratch, base_env):
        self.scratch = scratch
        self.env = dict(base_env)

    def environment(self, terminal):
        return dict(self.env, **terminal.env, **(terminal.neutral_env if self.neutral else {}))

    def start(self, argv, env, cwd, said, stdin=subprocess.DEVNULL):
        """A terminal, or a calibration client, started with its output into said."""
        with open(said, "wb") as out:
            return subprocess.Popen(self.user + argv, stdin=stdin, stdout=out, stderr=out,
                                    env=env, cwd=cwd, start_new_session=True)

    def reach(self, path):
        """Where the display's user runs a program of ours from."""
        return path

    def window(self, name, proc, said):
        """Wait for the window of proc to show; its first Window. said: where
        proc's output goes, for its last words if it ends first."""
        found = wait_for(lambda: self.shown(proc) if proc.poll() is None else False,
                         START_LIMIT)
        if not found and proc.poll() is not None:
            raise Failed(ended(name, proc, said, "before its window showed"))
        if not found:
            raise Failed(f"{name} showed no window within {START_LIMIT} s")
        return found

    def shown(self, proc):
        """The Window of proc, once it shows, or None."""
        raise NotImplementedError

    def again(self, window):
        """Where the window is now, or None once it is gone."""
        return window

    def arrange(self, window):
        """Ask the desktop for the window at the size it asked for, where it can;
        whether it asked."""
        return False

    def settled(self, name, window):
        """The window once the desktop has placed it, arranged where it can
        be: where it has stayed for SETTLE seconds, as a user would find it."""
        arranged, since = False, time.monotonic()
        deadline = since + START_LIMIT
        while True:
            time.sleep(LOOK)
            now = self.again(window)
            if now is None:
                raise Failed(f"{name}: its window is gone")
            if now != window:
                window, since = now, time.monotonic()
            elif time.monotonic() - since >= SETTLE:
                if arranged or not self.arrange(window):
                    return window
                arranged, since = True, time.monotonic()
            if time.monotonic() > deadline:
                raise Failed(f"{name}: its window did not stay in one place within "
                             f"{START_LIMIT} s; last {window}")

    def hidden(self, window):
        """Why the window cannot be seen on the screen, in words, or ""."""
        return ""

    def moved(self, window):
        """Where the window went since it settled, in words, or ""."""
        now = self.again(window)
        if now is None:
            return "its window is gone"
        return "" if now == window else f"its window moved from {window} to {now}"

    def watch(self, window, env, seconds, count=1, due=None):
        """A Watcher of the window, for count sightings of the sentinel, armed
        by the word from due (a file descriptor) or by its due()."""
        raise NotImplementedError

    def facts(self):
        """What the data says of the display."""
        return {"title": self.title}

    def end(self):
        pass

    def own(self, path):
        """Make a directory a run writes into the display's user's."""
        if self.owner:
            os.chown(path, *self.owner)


def listener(path):
    """The process that listens on a Unix socket: its pid and name, or None, None."""
    for address in (path, "\0" + path):
        try:
            with socket.socket(socket.AF_UNIX) as client:
                client.connect(address)
                pid = struct.unpack("3i", client.getsockopt(
                    socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))[0]
            with open(f"/proc/{pid}/comm") as comm:
                return pid, comm.read().strip()
        except OSError:
            continue
    return None, None


def served_by(path):
    """The name of the process that listens on a Unix socket, or None."""
    return listener(path)[1]


def packaged_version(pid):
    """The version of the Debian package whose program the process runs, or
    "?": what runs, where it cannot say for itself."""
    try:
        program = os.path.realpath(f"/proc/{pid}/exe", strict=True)
    except OSError:
        return "?"
    owner = quiet(["dpkg-query", "-S", program]).partition(":")[0].strip()
    found = VERSION.search(quiet(["dpkg-query", "-W", "-f=${Version}", owner])) if owner else None
    return found[1] if found else "?"
