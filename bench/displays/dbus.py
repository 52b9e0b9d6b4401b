"""What the screen cast routes ask of the session's D-Bus: a connection of
their own, a method's reply, the signals that answer a call, and who is on
the bus."""

import os
import time

try:
    from gi.repository import Gio, GLib
except ImportError:  # session_bus() names the package
    Gio = GLib = None

from displays.processes import START_LIMIT, Failed, Unavailable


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
