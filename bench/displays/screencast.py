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

Each route is in a file of its own: displays/mutter.py, displays/kwin.py
and displays/portal.py; what they ask of D-Bus, displays/dbus.py; the
watcher they serve is read by displays/watcher.py's StreamWatcher.

A route: source(window) gives what goes before the watcher's rectangle,
the descriptors it inherits, the rectangle, and the monitor it is on;
facts() what the data says of it; close() ends it, and may be called more
than once."""

from displays.dbus import activatable, hang_up, owned, session_bus
from displays.kwin import KWin
from displays.mutter import MUTTER_SCREENCAST, Mutter
from displays.portal import PORTAL_DESKTOP, Portal
from displays.processes import Failed, Unavailable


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
        if owned(bus, MUTTER_SCREENCAST):
            return Mutter(bus)
        if owned(bus, PORTAL_DESKTOP) or activatable(bus, PORTAL_DESKTOP):
            return Portal(bus, say)
        reasons.append("neither mutter's ScreenCast nor the desktop portal is on the "
                       "session bus")
    except (Failed, Unavailable) as why:
        reasons.append(str(why))
    if bus is not None:
        hang_up(bus)
    raise Unavailable("; ".join(reasons))
