"""mutter's own screen cast, org.gnome.Mutter.ScreenCast on the session bus:
its session ends with the D-Bus connection that made it, so it is held by
the sitting's own process for the whole sitting, and each run's watcher is
handed the node of the stream of the monitor that holds its window."""

from displays.dbus import GLib, call, hang_up, signalled
from displays.monitors import holding, mutter_layout, primary
from displays.processes import Failed

MUTTER = "org.gnome.Mutter"
MUTTER_SCREENCAST = f"{MUTTER}.ScreenCast"  # its name on the bus, and its interface
MUTTER_CURSOR_HIDDEN = 0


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
