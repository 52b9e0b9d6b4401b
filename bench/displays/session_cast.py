"""The session's displays on a desktop that gives its screen to a program
only as a PipeWire screen cast (GNOME, KDE Plasma, and others through the
desktop portal): its Wayland, and its Xwayland, whose windows the stream
shows too. One route to the stream (displays/screencast.py) serves both,
opened when the first of them needs it and held for the whole sitting; each
run's watcher (bench/programs/watch_pipewire.c) takes the stream only for
its run, and only from when the wrapper says the sentinel is due.

Placement: an X window's place comes from Xwayland, whose screen is the
desktop's; a Wayland window's from sway's IPC where it runs (the portal's
route), else the watcher looks at the whole monitor, and the calibration
shows what that costs. Either is taken once the window has settled, as on
the other displays: mutter and KWin animate a window's coming in colours of
their own."""

import os
import re
import socket
import struct
import time

from common import WATCH_PIPEWIRE, WATCH_WAYLAND
from displays import screencast
from displays.watcher import StreamWatcher, compositor_said
from displays.base import packaged_version
from displays.processes import CLOSE_LIMIT, MARK, Failed, Unavailable, quiet, watcher_seconds
from displays.session_wayland import SessionWayland
from displays.session_x import SessionX
from displays.wayland import WaylandDisplay
from displays.x import XDisplay

PACKAGE = "libpipewire-0.3-dev and plasma-wayland-protocols"
KWIN_SUPPORT = re.compile(r"^KWin version: (\S+)", re.M)
# For the stream's first frame (each desktop sends one as a stream starts),
# and for one after the stream resumes, as it does when a run's word comes:
# a busy machine may take a while for either.
PROBE_SECONDS = 10
RESUME_SECONDS = 2
# KWin 5.27 hands an output's frames to a stream only where it draws with a
# GPU: on its virtual backend the stream starts and stays empty.
KWIN_NO_FRAMES = ("KWin 5.27 sends an output's frames only where it draws on a GPU, "
                  "none on its virtual backend")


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
    another, the package of the program that process runs."""
    if compositor == "kwin_wayland":
        said = quiet(["dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/KWin",
                      "org.kde.KWin.supportInformation"], env)
        found = KWIN_SUPPORT.search(said)
        if found:
            return found[1]
    return packaged_version(pid) if pid else "?"


class Cast:
    """The route to the desktop's screen cast, shared by the session's two
    displays: opened by the first, closed by end() once, at the sitting's end.
    output: the Wayland output KWin streams, else its first."""

    def __init__(self, env, say, output=None):
        self.env, self.say, self.output = env, say, output
        self.route = self.desktop = self.stream = self.failed = None
        self.failed_details = None
        self.stamped, self.stamps, self.numbered = False, None, False

    def open(self):
        """The route, opened once, and what its stream is, from a first
        watcher; Failed where the desktop serves none."""
        if self.failed:
            raise Failed(self.failed, self.failed_details)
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
        _, outputs = compositor_said(quiet([WATCH_WAYLAND, "-p"], self.env))
        output = self.output or (outputs[0]["output"] if outputs else "")
        try:
            # Held at once, so that the sitting's end closes it, however it ends.
            self.route = route = screencast.route(compositor, self.env, WATCH_PIPEWIRE, output,
                                                  self.say)
        except Failed as why:
            raise Unavailable(f"{compositor}: no route to its screen cast: {why}",
                              why.details) from None
        self.desktop = {"name": self.env.get("XDG_CURRENT_DESKTOP"), "compositor": compositor,
                        "version": running_version(pid, compositor, self.env)}
        try:
            self.stream = self.probe()
        except Failed as why:
            self.end()
            self.failed = f"{route.name} gives no stream: {why}"
            self.failed_details = why.details
            raise Failed(self.failed, self.failed_details) from None
        return route

    def probe(self):
        """What the stream is, from a watcher that takes its first frame and
        is then woken once; and whether its frames' stamps are on the
        monotonic clock, by which the sightings are then timed. Failed where
        not one frame of the screen came: a stream that starts and sends
        nothing would fail every run."""
        hint = (KWIN_NO_FRAMES if self.desktop["compositor"] == "kwin_wayland"
                and self.desktop["version"].startswith("5.27") else None)
        try:
            probe = self.watch(None, self.env, PROBE_SECONDS)
        except Failed as why:
            if "no frame came" not in str(why):
                raise
            raise Failed(f"the stream sent no frame of the screen in {PROBE_SECONDS} s", hint)
        try:
            probe.due()
            time.sleep(RESUME_SECONDS)
            probe.end()
            _, said = probe.heard(CLOSE_LIMIT)
        finally:
            probe.stop()
        if not probe.looked or probe.looked[0] < 2:
            raise Failed(f"the stream sent no frame of the screen in {RESUME_SECONDS} s once "
                         "started again", "; ".join(filter(None, (said, hint))) or None)
        self.stamped, self.stamps = probe.on_the_clock(), probe.stamps
        self.numbered = bool(probe.sequence and probe.sequence[0])
        return probe.stream

    def watch(self, window, env, seconds, count=1, due=None):
        """A watcher of the window, or of the whole monitor, for count
        sightings, carrying env's mark; armed by the word from due, or by
        its due()."""
        source, fds, region, monitor = self.route.source(window)
        watcher = StreamWatcher(
            [WATCH_PIPEWIRE, *source, *region, watcher_seconds(seconds), str(count)],
            dict(self.env, **{MARK: env[MARK]}), fds, "the screen cast watcher",
            f"{window or 'the whole monitor'}" + (f" on {monitor}" if monitor else ""),
            due=due, stamped=self.stamped)
        watcher.monitor = monitor
        return watcher

    def facts(self):
        if self.stamped:
            low, high = (round(n / 1e6, 3) for n in self.stamps[2:])
            timed = (f"each frame timed by its own stamp, which is on the monotonic clock: "
                     f"the probe's {self.stamps[0]} frames came {low} to {high} ms after "
                     "their stamps")
        else:
            timed = ("each sighting timed at the end of the look that saw it: the stream's "
                     f"stamps are not on the monotonic clock (stamps {self.stamps})")
        dropped = ("frames dropped counted from the stream's sequence numbers, in each run"
                   if self.numbered else "the stream numbers no frames (its headers' seq is "
                   "0), so frames it dropped cannot be counted")
        return dict(desktop=self.desktop, **(self.route.facts() if self.route else {}),
                    stream=self.stream, stamped=self.stamped, timed=timed, dropped=dropped,
                    watcher="PipeWire screen cast frames, looked at from when the sentinel "
                            "is due")

    def end(self):
        if self.route:
            self.route.close()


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

    def watch(self, window, env, seconds, count=1, due=None):
        return self.cast.watch(None if window.whole else window, env, seconds, count, due)

    def facts(self):
        return dict(super().facts(), **self.cast.facts(),
                    placement="sway's IPC" if self.ipc else
                    "the whole of the primary monitor: the compositor does not say where a "
                    "window is")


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
            self.end()
            raise

    def watch(self, window, env, seconds, count=1, due=None):
        return self.cast.watch(window, env, seconds, count, due)

    def facts(self):
        return dict(super().facts(), **self.cast.facts(), server="Xwayland",
                    placement="Xwayland's screen, on the monitor that holds the window")


def through(plain, maker, needs, scratch, env, neutral, cast):
    """What makes a session's display: plain, or where it cannot serve and
    the session has needs, maker, through the screen cast. Where neither
    serves, one short reason: the display's own where there is no route to
    a screen cast, else the route's; the rest in the details."""
    def make():
        try:
            return plain(scratch, env, neutral)
        except Unavailable as why:
            if not all(os.environ.get(name) for name in needs):
                raise
            try:
                return maker(scratch, env, neutral, cast)
            except Unavailable as cast_why:
                raise Unavailable(str(why), "; ".join(filter(None, (
                    why.details, cast_why.described())))) from None
            except Failed as cast_why:
                raise Unavailable(str(cast_why), "; ".join(filter(None, (
                    why.described(), cast_why.details)))) from None
    return make


def session_makers(scratch, env, neutral, say):
    """The makers of the session's displays, by key: the X and Wayland
    sessions as they are, or, where they cannot see the screen (Xwayland, a
    compositor with no capture protocol), through the desktop's screen cast;
    and what ends the route."""
    # The watchers carry the mark of the sitting's processes, by which
    # whatever is left is found and ended.
    cast = Cast(dict(os.environ, **{MARK: env[MARK]}), say)

    return {"x": through(SessionX, CastX, ("DISPLAY", "WAYLAND_DISPLAY"), scratch, env, neutral,
                         cast),
            "wayland": through(SessionWayland, CastWayland, ("WAYLAND_DISPLAY",), scratch, env,
                               neutral, cast)}, cast.end
