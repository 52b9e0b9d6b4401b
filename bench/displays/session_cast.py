"""The session's displays on a desktop that gives its screen to a program
only as a PipeWire screen cast (GNOME, KDE Plasma, and others through the
desktop portal): its Wayland, and its Xwayland, whose windows the stream
shows too. One route to the stream (displays/screencast.py) serves both,
opened when the first of them needs it and held for the whole sitting; each
run's watcher (bench/programs/watch_pipewire.c) takes the stream only for
its run.

Placement: an X window's place comes from Xwayland, whose screen is the
desktop's; a Wayland window's from sway's IPC where it runs (the portal's
route), else the watcher looks at the whole monitor, and the calibration
shows what that costs."""

import os
import re
import socket
import statistics
import struct
import time

from catalogue import SETTLE
from common import WATCH_PIPEWIRE, WATCH_WAYLAND
from displays import screencast
from displays.base import version_of
from displays.processes import Failed, Unavailable, quiet
from displays.session_wayland import SessionWayland
from displays.session_x import SessionX
from displays.wayland import WaylandDisplay
from displays.x import XDisplay

PACKAGE = "libpipewire-0.3-dev"
KWIN_SUPPORT = re.compile(r"^KWin version: (\S+)", re.M)


def peer(path):
    """The process that listens on a Unix socket, or None."""
    for address in (path, "\0" + path):
        try:
            with socket.socket(socket.AF_UNIX) as client:
                client.connect(address)
                return struct.unpack("3i", client.getsockopt(
                    socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))[0]
        except OSError:
            continue
    return None


def running_version(pid, compositor, env):
    """The version of the compositor that runs: KWin says it on D-Bus; of
    another, the program that process runs says it (--version)."""
    if compositor == "kwin_wayland":
        said = quiet(["dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/KWin",
                      "org.kde.KWin.supportInformation"], env)
        found = KWIN_SUPPORT.search(said)
        if found:
            return found[1]
    program = f"/proc/{pid}/exe" if pid else compositor
    return version_of(program) if os.access(program, os.X_OK) else version_of(compositor)


class Cast:
    """The route to the desktop's screen cast, shared by the session's two
    displays: opened by the first, closed by end() once, at the sitting's end;
    what its watchers said of the stream and of their looks."""

    def __init__(self, env, say):
        self.env, self.say = env, say
        self.route = self.desktop = None
        self.stream, self.looks, self.stamped = None, {}, {}

    def open(self):
        """The route, opened once; Unavailable where the desktop serves none."""
        if self.route:
            return self.route
        if not os.path.exists(WATCH_PIPEWIRE):
            raise Unavailable(f"the screen cast watcher is not built: it needs {PACKAGE}")
        runtime, name = self.env.get("XDG_RUNTIME_DIR", ""), self.env.get("WAYLAND_DISPLAY")
        if not name:
            raise Unavailable("no Wayland session to share its screen: WAYLAND_DISPLAY is not set")
        pid = peer(os.path.join(runtime, name))
        compositor = "?"
        if pid:
            with open(f"/proc/{pid}/comm") as comm:
                compositor = comm.read().strip()
        outputs = quiet([WATCH_WAYLAND, "-p"], self.env)
        output = (re.findall(r"^output (\S+) ", outputs, re.M) or [""])[0]
        try:
            self.route = screencast.route(compositor, self.env, WATCH_PIPEWIRE, output, self.say)
        except Unavailable as why:
            raise Unavailable(f"{compositor}: no route to its screen cast: {why}") from None
        self.desktop = {"name": self.env.get("XDG_CURRENT_DESKTOP"), "compositor": compositor,
                        "version": running_version(pid, compositor, self.env)}
        return self.route

    def watch(self, key, window, seconds, count):
        """A watcher of the window, or of the whole monitor, for display key,
        armed for count sightings: the runs do not yet say when the sentinel
        is due, so it looks from the start, as the other watchers do."""
        source, fds = self.route.source()
        region = window.region() if window else ["0"] * 4
        watcher = CastWatcher(
            [WATCH_PIPEWIRE, *source, *region, str(int(seconds)), str(count)], self.env, fds,
            "the screen cast watcher", armed=count, looks=self.looks.setdefault(key, [0, 0]),
            stamped=self.stamped.setdefault(key, []))
        self.stream = self.stream or watcher.stream
        return watcher

    def facts(self, key):
        looks, ns = self.looks.get(key, (0, 0))
        stamped = self.stamped.get(key)
        return dict(desktop=self.desktop, **(self.route.facts() if self.route else {}),
                    stream=self.stream,
                    look_ms=round(ns / looks / 1e6, 3) if looks else None,
                    stamp_to_sighting_ms=round(statistics.median(stamped) / 1e6, 3)
                    if stamped else None,
                    watcher="PipeWire screen cast frames, looked at from the sentinel's "
                            "run or flash on")

    def end(self):
        if self.route:
            self.route.close()


class CastWatcher(screencast.StreamWatcher):
    """A run's watcher, which adds its looks' count and nanoseconds to looks,
    and to stamped, for each sighting, the nanoseconds from the frame's own
    time, as the desktop stamped it, to the sighting."""

    def __init__(self, *args, looks, stamped, **options):
        super().__init__(*args, **options)
        self.looks, self.stamped = looks, stamped

    def sightings(self, seconds):
        try:
            seen = super().sightings(seconds)
            self.stamped += [at - stamp for at, _, stamp in seen if stamp]
            return [at for at, _, _ in seen]
        finally:
            if self.looked:
                self.looks[:] = [a + b for a, b in zip(self.looks, self.looked)]

    def drawn(self, seconds):
        return self.sightings(seconds)[0]


def settled(window):
    """The window, once the desktop has shown it: mutter and KWin animate a
    window's coming for a quarter of a second, in colours of their own."""
    time.sleep(SETTLE)
    return window


class CastWayland(WaylandDisplay):
    """The session's Wayland, watched through the screen cast."""
    title = "the session's Wayland, by screen cast"
    cells = None

    def __init__(self, scratch, base_env, neutral, cast):
        super().__init__(scratch, base_env)
        self.neutral, self.cast = neutral, cast
        name, runtime = os.environ.get("WAYLAND_DISPLAY"), os.environ.get("XDG_RUNTIME_DIR")
        ipc = os.environ.get("SWAYSOCK")
        self.connect(runtime or os.path.dirname(name), os.path.basename(name),
                     ipc if ipc and os.path.exists(ipc) else None)
        route = cast.open()
        # mutter's outputs say no name to a client: its own name for the monitor.
        if len(self.outputs) == 1 and self.outputs[0]["output"] == "?" and \
                getattr(route, "monitor", None):
            self.outputs[0]["output"] = route.monitor

    def version(self):
        return self.cast.desktop["version"]

    def window(self, name, proc, env):
        return settled(super().window(name, proc, env))

    def watch(self, window, env, seconds, count=1):
        return self.cast.watch(self.key, None if window.whole else window, seconds, count)

    def facts(self):
        return dict(super().facts(), **self.cast.facts(self.key),
                    placement="sway's IPC" if self.ipc else
                    "the whole monitor: the compositor does not say where a window is")


class CastX(XDisplay):
    """The session's Xwayland, watched through the screen cast: its screen
    is the desktop's, so an X window's place is its place in the stream."""
    title = "the session's Xwayland, by screen cast"
    cells = None

    def __init__(self, scratch, base_env, neutral, cast):
        super().__init__(scratch, base_env)
        self.neutral, self.cast = neutral, cast
        self.connect(os.environ["DISPLAY"])
        try:
            cast.open()
        except BaseException:
            self.server.close()
            raise

    def window(self, name, proc, env):
        return settled(super().window(name, proc, env))

    def watch(self, window, env, seconds, count=1):
        return self.cast.watch(self.key, window, seconds, count)

    def facts(self):
        return dict(super().facts(), **self.cast.facts(self.key), server="Xwayland",
                    placement="Xwayland's screen")


def session_makers(scratch, env, neutral, say):
    """The makers of the session's displays, by key: the X and Wayland
    sessions as they are, or, where they cannot see the screen (Xwayland, a
    compositor with no capture protocol), through the desktop's screen cast;
    and what ends the route."""
    # The watchers carry the mark of the sitting's processes, by which
    # whatever is left is found and ended.
    cast = Cast(dict(os.environ, POWERS_BENCH_RUN=env["POWERS_BENCH_RUN"]), say)

    def wayland():
        try:
            return SessionWayland(scratch, env, neutral)
        except Unavailable as plain:
            if not os.environ.get("WAYLAND_DISPLAY"):
                raise
            try:
                return CastWayland(scratch, env, neutral, cast)
            except Unavailable as why:
                raise Unavailable(f"{plain}; {why}") from None

    def x():
        try:
            return SessionX(scratch, env, neutral)
        except Unavailable as plain:
            if not os.environ.get("DISPLAY") or not os.environ.get("WAYLAND_DISPLAY"):
                raise
            try:
                return CastX(scratch, env, neutral, cast)
            except Unavailable as why:
                raise Unavailable(f"{plain}; {why}") from None
            except Failed as why:
                raise Unavailable(f"{plain}; {why}") from None

    return {"x": x, "wayland": wayland}, cast.end
