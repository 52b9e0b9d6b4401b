"""The routes to a PipeWire stream of the screen, for the screen cast watcher
(bench/programs/watch_pipewire.c), on desktops that give their screen to a
program only so: mutter's own screen cast, KWin's screencast protocol, and
the desktop portal's screen cast.

mutter's session and the portal's end with the D-Bus connection that made
them, and the portal asks the user, once a session: so both are held here,
by the sitting's own process, for the whole sitting, and each run's watcher
is handed the stream's node (and, from the portal, a PipeWire connection of
its own). KWin grants its protocol by the program that connects, so the
watcher asks KWin itself; the .desktop file that names it is put in the
user's applications for the sitting alone.

A route: source(window) gives what goes before the watcher's rectangle,
the descriptors it inherits, the rectangle, and the monitor it is on;
facts() what the data says of it; close() ends it, and may be called more
than once."""

import os
import statistics
import time

try:
    from gi.repository import Gio, GLib
except ImportError:  # routes() names the package
    Gio = None

from displays.monitors import holding, mutter_layout, primary
from displays.processes import START_LIMIT, Failed, Unavailable
from displays.watcher import Watcher

ASK_LIMIT = 120  # seconds for the user to answer the portal's question
MUTTER = "org.gnome.Mutter"
PORTAL = "org.freedesktop.portal"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
MONITOR, CURSOR_HIDDEN = 1, 1  # the portal's source type and cursor mode
MUTTER_CURSOR_HIDDEN = 0
KWIN_INTERFACE = "zkde_screencast_unstable_v1"
# KWin finds a program's .desktop file in its index of them, which looks
# for new files at most every 1.5 s.
KWIN_INDEX_WAIT = 2
DESKTOP_FILE = "powers-bench-watch.desktop"


def session_bus():
    """A connection of our own to the session bus, or Unavailable."""
    if Gio is None:
        raise Unavailable("the screen cast routes need PyGObject: package python3-gi")
    address = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    if not address:
        raise Unavailable("no D-Bus session: DBUS_SESSION_BUS_ADDRESS is not set")
    try:
        return Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    except GLib.Error as error:
        raise Unavailable(f"cannot reach the D-Bus session: {error.message}") from None


def hang_up(bus):
    """Close our connection, which ends what the desktop holds for it."""
    try:
        bus.close_sync(None)
    except GLib.Error:
        pass  # closed already


def call(bus, name, path, interface, method, args=None, signature=None):
    """A method's reply, unpacked; Failed with the desktop's words."""
    try:
        reply = bus.call_sync(name, path, interface, method,
                              GLib.Variant(signature, args) if signature else None,
                              None, Gio.DBusCallFlags.NONE, START_LIMIT * 1000, None)
    except GLib.Error as error:
        raise Failed(f"{interface}.{method}: {error.message}") from None
    return reply.unpack()


def signalled(bus, paths, interface, member, start, limit=START_LIMIT):
    """The arguments of the first signal member from each of paths (one
    path, or a list of them) after start() has been called, by path, or for
    one path its arguments; Failed after limit seconds."""
    got = {}
    wanted = [paths] if isinstance(paths, str) else paths
    context = GLib.MainContext.default()
    tokens = [bus.signal_subscribe(None, interface, member, path, None,
                                   Gio.DBusSignalFlags.NONE,
                                   lambda *signal: got.setdefault(signal[2], signal[5].unpack()))
              for path in wanted]
    try:
        start()
        deadline = time.monotonic() + limit
        while len(got) < len(wanted) and time.monotonic() < deadline:
            if not context.iteration(False):
                time.sleep(0.005)
    finally:
        for token in tokens:
            bus.signal_unsubscribe(token)
    if len(got) < len(wanted):
        raise Failed(f"{interface}: no {member} within {limit} s")
    return got[paths] if isinstance(paths, str) else got


def owned(bus, name):
    return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", (name,), "(s)")[0]


def activatable(bus, name):
    return name in call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "ListActivatableNames")[0]


class Mutter:
    """mutter's org.gnome.Mutter.ScreenCast: every monitor recorded, each a
    stream of its own, so that a window is watched on the monitor it is on."""
    name = "mutter's ScreenCast"

    def __init__(self, bus):
        self.bus, self.session = bus, None
        self.layout = mutter_layout(call(bus, f"{MUTTER}.DisplayConfig",
                                         "/org/gnome/Mutter/DisplayConfig",
                                         f"{MUTTER}.DisplayConfig", "GetCurrentState"))
        if not self.layout:
            raise Failed("mutter has no monitor")
        self.session = call(bus, f"{MUTTER}.ScreenCast", "/org/gnome/Mutter/ScreenCast",
                            f"{MUTTER}.ScreenCast", "CreateSession", ({},), "(a{sv})")[0]
        try:
            streams = {call(bus, f"{MUTTER}.ScreenCast", self.session,
                            f"{MUTTER}.ScreenCast.Session", "RecordMonitor",
                            (m.connector, {"cursor-mode": GLib.Variant("u", MUTTER_CURSOR_HIDDEN)}),
                            "(sa{sv})")[0]: m.connector for m in self.layout}
            added = signalled(bus, list(streams), f"{MUTTER}.ScreenCast.Stream",
                              "PipeWireStreamAdded", lambda: call(
                                  bus, f"{MUTTER}.ScreenCast", self.session,
                                  f"{MUTTER}.ScreenCast.Session", "Start"))
            self.nodes = {streams[path]: args[0] for path, args in added.items()}
        except BaseException:
            self.close()
            raise
        self.monitor = primary(self.layout).connector

    def source(self, window=None):
        """The watcher's stream and its rectangle in it, for the monitor that
        holds the window (the primary where there is none)."""
        monitor, region = holding(self.layout, window)
        if monitor is None:
            raise Failed(f"its window, {window}, is not all on one of mutter's monitors: "
                         + ", ".join(map(str, self.layout)))
        return [str(self.nodes[monitor.connector])], [], region, monitor.connector

    def facts(self):
        return {"route": self.name, "monitor": self.monitor,
                "monitors": [str(m) for m in self.layout]}

    def close(self):
        if self.session:
            try:
                call(self.bus, f"{MUTTER}.ScreenCast", self.session,
                     f"{MUTTER}.ScreenCast.Session", "Stop")
            except Failed:
                pass  # gone with the desktop already
            self.session = None
            hang_up(self.bus)


class Portal:
    """The desktop portal's org.freedesktop.portal.ScreenCast: one monitor,
    chosen by the user once, when the session starts."""
    name = "the desktop portal's ScreenCast"

    def __init__(self, bus, say):
        self.bus, self.session, self.count = bus, None, 0
        sender = bus.get_unique_name()[1:].replace(".", "_")
        self.requests = f"{PORTAL_PATH}/request/{sender}/powers"
        token = f"powers{os.getpid()}"
        self.session = self.request("CreateSession", (
            {"session_handle_token": GLib.Variant("s", token)},), "(a{sv})")["session_handle"]
        try:
            self.request("SelectSources", (self.session, {
                "types": GLib.Variant("u", MONITOR), "multiple": GLib.Variant("b", False),
                "cursor_mode": GLib.Variant("u", CURSOR_HIDDEN)}), "(oa{sv})")
            say("the desktop may now ask you which screen to share: choose the one the "
                "terminals will open on; it asks once for the whole sitting")
            streams = self.request("Start", (self.session, "", {}), "(osa{sv})",
                                   ASK_LIMIT)["streams"]
            if not streams:
                raise Failed("the desktop portal gave no stream")
            self.node = streams[0][0]
            self.size = streams[0][1].get("size")
        except BaseException:
            self.close()
            raise

    def request(self, method, args, signature, limit=START_LIMIT):
        """The results of a portal request, once it has answered."""
        self.count += 1
        handle = f"{self.requests}{self.count}"
        options = args[-1]
        options["handle_token"] = GLib.Variant("s", handle.rsplit("/", 1)[1])
        code, results = signalled(self.bus, handle, f"{PORTAL}.Request", "Response", lambda: call(
            self.bus, f"{PORTAL}.Desktop", PORTAL_PATH, f"{PORTAL}.ScreenCast", method, args,
            signature), limit)
        if code != 0:
            raise Failed(f"the desktop portal's {method} was "
                         f"{'cancelled' if code == 1 else 'refused'}")
        return results

    def source(self, window=None):
        """A PipeWire connection of the watcher's own, that sees the stream
        alone, and the window's rectangle in its one monitor."""
        try:
            reply, fds = self.bus.call_with_unix_fd_list_sync(
                f"{PORTAL}.Desktop", PORTAL_PATH, f"{PORTAL}.ScreenCast", "OpenPipeWireRemote",
                GLib.Variant("(oa{sv})", (self.session, {})), None, Gio.DBusCallFlags.NONE,
                START_LIMIT * 1000, None, None)
        except GLib.Error as error:
            raise Failed(f"OpenPipeWireRemote: {error.message}") from None
        fd = fds.steal_fds()[reply.unpack()[0]]
        return ["-r", str(fd), str(self.node)], [fd], region_of(window), None

    def facts(self):
        return {"route": self.name, "size": list(self.size) if self.size else None}

    def close(self):
        if self.session:
            try:
                call(self.bus, f"{PORTAL}.Desktop", self.session, f"{PORTAL}.Session", "Close")
            except Failed:
                pass
            self.session = None
            hang_up(self.bus)


class KWin:
    """KWin's zkde_screencast_unstable_v1, which the watcher speaks: granted
    to it by a .desktop file in the user's applications, there while the
    route is open."""
    name = "KWin's zkde_screencast_unstable_v1"

    def __init__(self, watcher, output, env):
        self.output = output
        data = env.get("XDG_DATA_HOME") or os.path.join(env["HOME"], ".local", "share")
        folder = os.path.join(data, "applications")
        self.made = []  # the folders made for the file, deepest last
        path = folder
        while not os.path.isdir(path):
            self.made.insert(0, path)
            path = os.path.dirname(path)
        self.file = os.path.join(folder, DESKTOP_FILE)
        # Whatever comes, a signal among it, the file goes with the route.
        try:
            os.makedirs(folder, exist_ok=True)
            # One that is there already was left by a sitting that was killed.
            with open(self.file, "w") as file:
                file.write("[Desktop Entry]\nType=Application\nName=powers benchmark watcher\n"
                           f"Exec={watcher}\nNoDisplay=true\n"
                           f"X-KDE-Wayland-Interfaces={KWIN_INTERFACE}\n")
            time.sleep(KWIN_INDEX_WAIT)
        except BaseException:
            self.close()
            raise

    def source(self, window=None):
        return ["-k", self.output], [], region_of(window), self.output

    def facts(self):
        return {"route": self.name, "output": self.output}

    def close(self):
        """The file gone, and the folders made for it where they hold
        nothing else; one that went already is no fault."""
        if self.file:
            file, self.file = self.file, None
            try:
                os.remove(file)
            except FileNotFoundError:
                pass
            for folder in reversed(self.made):
                try:
                    os.rmdir(folder)
                except FileNotFoundError:
                    pass
                except OSError:
                    break  # someone's own files are in it


class StreamWatcher(Watcher):
    """A screen cast watcher of one run or one calibration, read as every
    watcher is. stamped: whether a sighting is timed by the frame's own
    stamp, else by the end of the look that saw it. stream: what it said of
    the stream and of the PipeWire server. Once it has ended: frames, each
    sighting's (seen, arrived, the frame's own time or None), on the
    monotonic clock in ns; looked, its looks' count and nanoseconds; stamps,
    the frames with a stamp, those whose stamp cannot be on the monotonic
    clock, and the least and most from a stamp to its frame's arrival, ns;
    sequence, the frames with a sequence number and the frames dropped."""

    def __init__(self, argv, env, fds, name, where, due=None, stamped=False):
        self.stamped, self.monitor, self.stream = stamped, None, None
        super().__init__(argv, env, name, where, due=due, fds=fds)

    def started(self):
        super().started()
        said, server = self.lines.next(None), self.lines.next(None)
        if not said or said[0] != "stream" or not server or server[0] != "pipewire":
            raise Failed("no stream")
        self.stream = dict(zip(("format", "size", "rate", "memory"), said[1:]),
                           pipewire=server[1])

    def on_the_clock(self):
        """Whether every frame's stamp can be on the monotonic clock: no
        later than the frame came, and no more than a second before."""
        return bool(self.stamps and self.stamps[0] and not self.stamps[1])

    def timed(self, frame):
        """A sighting's time: its frame's stamp where sightings are so timed
        and the stamps are on the monotonic clock; else the end of the look.
        A stamp missing or off the clock there fails the run."""
        seen, _, stamp = frame
        if not self.stamped:
            return seen
        if stamp is None or not self.on_the_clock():
            raise Failed(f"{self.name}: the stream's stamps left the monotonic clock "
                         f"(stamps {self.stamps}, the sighting's {stamp})")
        return stamp

    def facts(self):
        """What the data keeps of its looks: their count, idle and armed; how
        long a look took, at the median; from the frame's own time, as the
        desktop stamped it, to the end of the look that saw it, in ms, at the
        median; and the frames the stream dropped while it ran."""
        stamped = [seen - stamp for seen, _, stamp in self.frames if stamp]
        return dict(super().facts(),
                    look_ms=round(self.looked[1] / self.looked[0] / 1e6, 3)
                    if self.looked and self.looked[0] else None,
                    stamp_to_sighting_ms=round(statistics.median(stamped) / 1e6, 3)
                    if stamped else None,
                    dropped=self.sequence[1] if self.sequence and self.sequence[0] else None,
                    **({"monitor": self.monitor} if self.monitor else {}))


def region_of(window):
    """The window's rectangle as the watcher takes it, where a route streams
    one monitor only: the whole of it where there is no window."""
    return window.region() if window else ["0"] * 4


def route(compositor, env, watcher, output, say):
    """The route that serves the desktop whose compositor's process is named
    compositor: its own where it has one, else the portal's; Unavailable
    with the reasons where none does."""
    reasons = []
    bus = None
    try:
        if compositor == "kwin_wayland":
            return KWin(watcher, output, env)
        bus = session_bus()
        if owned(bus, f"{MUTTER}.ScreenCast"):
            return Mutter(bus)
        if owned(bus, f"{PORTAL}.Desktop") or activatable(bus, f"{PORTAL}.Desktop"):
            return Portal(bus, say)
        reasons.append("neither mutter's ScreenCast nor the desktop portal is on the "
                       "session bus")
    except (Failed, Unavailable) as why:
        reasons.append(str(why))
    if bus is not None:
        hang_up(bus)
    raise Unavailable("; ".join(reasons))
