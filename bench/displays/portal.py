"""The desktop portal's screen cast, org.freedesktop.portal.ScreenCast, for
a desktop that has no route of its own: its session ends with the D-Bus
connection that made it, and it asks the user, once a session, so it is
held by the sitting's own process for the whole sitting; each run's
watcher is handed the stream's node and a PipeWire connection of its own."""

import os

from displays.dbus import Gio, GLib, call, hang_up, signalled
from displays.monitors import region_of
from displays.processes import START_LIMIT, Failed

ASK_LIMIT = 120  # seconds for the user to answer the portal's question
PORTAL = "org.freedesktop.portal"
PORTAL_DESKTOP = f"{PORTAL}.Desktop"  # its name on the bus
PORTAL_PATH = "/org/freedesktop/portal/desktop"
MONITOR, CURSOR_HIDDEN = 1, 1  # the portal's source type and cursor mode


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
