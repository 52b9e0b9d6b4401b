"""What every display has: a window's place, the watcher of it, and the
parts of a display that most of them share."""

import dataclasses
import os
import re
import socket
import struct
import subprocess

from catalogue import GEOMETRY
from displays.processes import CLOSE_LIMIT, Failed, quiet, stop

VERSION = re.compile(r"(\d+(?:\.\d+)+)")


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

    def region(self):
        return [str(n) for n in ((0, 0, 0, 0) if self.whole else
                                 (self.x, self.y, self.width, self.height))]


class Watcher:
    """A watcher of the screen (bench/programs/watch_*.c), once its first look
    has not found the sentinel; why(): what the display can say of a window
    the sentinel did not show in."""

    def __init__(self, argv, env, name, why=lambda: ""):
        self.name, self.why = name, why
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, start_new_session=True)
        if self.proc.stdout.readline() != "clear\n":
            stop(self.proc)
            raise Failed(f"{name}: the watcher did not start: {self.proc.stderr.read().strip()}")

    def sightings(self, seconds):
        """When the sentinel showed, each time it did, on the monotonic clock in ns."""
        try:
            out, err = self.proc.communicate(timeout=seconds + CLOSE_LIMIT)
        except subprocess.TimeoutExpired:
            stop(self.proc)
            out, err = "", "it did not end"
        seen = [int(line.split()[1]) for line in out.splitlines() if line.startswith("drawn ")]
        if self.proc.returncode != 0 or not seen:
            reason = self.why() or err.strip()
            raise Failed(f"{self.name}: the sentinel did not show within {int(seconds)} s"
                         + (f": {reason}" if reason else ""))
        return seen

    def drawn(self, seconds):
        return self.sightings(seconds)[0]

    def stop(self):
        stop(self.proc)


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

    def window(self, name, proc, env):
        """Wait for the window of proc to show; its Window."""
        raise NotImplementedError

    def watch(self, window, env, seconds, count=1):
        """A Watcher of the window, for count sightings of the sentinel."""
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


def served_by(path):
    """The name of the process that listens on a Unix socket, or None."""
    for address in (path, "\0" + path):
        try:
            with socket.socket(socket.AF_UNIX) as client:
                client.connect(address)
                pid = struct.unpack("3i", client.getsockopt(
                    socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))[0]
            with open(f"/proc/{pid}/comm") as comm:
                return comm.read().strip()
        except OSError:
            continue
    return None


def version_of(program):
    """The first version number that program --version says, or "?"."""
    found = VERSION.search(quiet([program, "--version"]))
    return found[1] if found else "?"
