"""What the two X displays share: the terminals' environment, their windows
found by _NET_WM_PID and checked for being seen, the watcher, and what the
server says of itself."""

import re

try:
    import Xlib.display
    import Xlib.error
    from Xlib import X
    from Xlib.ext import shape as shapes
except ImportError:  # timing.choice leaves the X terminals out, naming the package
    pass

from common import FLASH_X, WATCH_X
from displays.base import Display, Window, served_by
from displays.watcher import Watcher
from displays.processes import Failed, quiet, watcher_seconds

SOCKETS = "/tmp/.X11-unix/X{}"


def xorg_version(release):
    """X.Org's release number as X.Org now names it: 12101007 is 21.1.7."""
    major, minor, patch, sub = (release // 10000000, release // 100000 % 100,
                                release // 1000 % 100, release % 1000)
    if major == 1 and minor >= 21:
        return f"{minor}.{patch}.{sub}"
    return f"{major}.{minor}.{patch}" + (f".{sub}" if sub else "")


def glx_renderer(env):
    """The OpenGL renderer and Mesa's version, as GLX gives them to a client of env."""
    said = quiet(["glxinfo", "-B"], env)
    renderer = re.search(r"OpenGL renderer string: (.*)", said)
    mesa = re.search(r"OpenGL version string: .*Mesa (\S+)", said)
    return (renderer[1].strip() if renderer else "unknown"), (mesa[1] if mesa else None)


class XDisplay(Display):
    """A display on an X server, named by self.name (":N")."""
    key = "x"
    flash = FLASH_X

    def connect(self, name):
        self.name = name
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env["DISPLAY"] = name
        try:
            self.server = Xlib.display.Display(name)
        except (Xlib.error.DisplayError, OSError) as error:
            raise Failed(f"cannot reach the X server on {name}: {error}") from None
        self.root = self.server.screen().root
        self.managed = self.owner_of("WM_S0") is not None

    def atom(self, name):
        return self.server.intern_atom(name)

    def owner_of(self, selection):
        owner = self.server.get_selection_owner(self.atom(selection))
        return None if owner in (X.NONE, 0) else owner

    def shown(self, proc):
        found = self.window_of(proc.pid)
        try:
            return self.place(found) if found else None
        except Xlib.error.XError:
            return None

    def again(self, window):
        try:
            if window.handle.get_attributes().map_state != X.IsViewable:
                return None
            return self.place(window.handle)
        except Xlib.error.XError:
            return None

    def hidden(self, window):
        return self.obstacles(window.handle)

    def window_of(self, pid):
        """The viewable window that says it is pid's, or None."""
        property = self.atom("_NET_WM_PID")
        windows = [self.root]
        while windows:
            window = windows.pop()
            try:
                said = window.get_full_property(property, X.AnyPropertyType)
                if said and said.value[0] == pid and \
                        window.get_attributes().map_state == X.IsViewable:
                    return window
                windows += window.query_tree().children
            except Xlib.error.XError:
                pass
        return None

    def place(self, window):
        where = self.root.translate_coords(window, 0, 0)
        size = window.get_geometry()
        return Window(where.x, where.y, size.width, size.height, handle=window)

    def watch(self, window, env, seconds, count=1, due=None):
        return Watcher([WATCH_X, *window.region(), watcher_seconds(seconds), str(count)], env,
                       "the X watcher", window, lambda: self.obstacles(window.handle), due)

    def obstacles(self, window):
        """Why the window cannot be seen on the screen, in words, or ""."""
        try:
            if window.get_attributes().map_state != X.IsViewable:
                return "its window is not mapped"
            shape = self.place(window)
            screen = self.server.screen()
            if shape.x < 0 or shape.y < 0 or shape.x + shape.width > screen.width_in_pixels or \
                    shape.y + shape.height > screen.height_in_pixels:
                return (f"its window is off the screen, at {shape.x},{shape.y} on a screen of "
                        f"{screen.width_in_pixels}x{screen.height_in_pixels}")
            covering = [self.named(w) for w in self.above(window) if self.covers(w, shape)]
        except Xlib.error.XError:
            return "its window is gone"
        return f"its window is covered by {', '.join(covering)}" if covering else ""

    def above(self, window):
        """The windows stacked above the top-level window that holds window."""
        while True:
            parent = window.query_tree().parent
            if parent == self.root:
                break
            window = parent
        stack = self.root.query_tree().children
        return stack[[w.id for w in stack].index(window.id) + 1:]

    def covers(self, other, shape):
        """Whether a window lies over the shape; not a compositing manager's
        overlay, which takes no input and shows what lies under it."""
        attributes = other.get_attributes()
        if attributes.map_state != X.IsViewable or attributes.win_class != X.InputOutput:
            return False
        where = other.get_geometry()
        apart = (where.x >= shape.x + shape.width or where.x + where.width <= shape.x or
                 where.y >= shape.y + shape.height or where.y + where.height <= shape.y)
        if apart:
            return False
        return not (self.server.has_extension("SHAPE") and
                    not other.shape_get_rectangles(shapes.SK.Input).rectangles)

    def manager_name(self, manager):
        """The compositing manager's name: its window's, or where that has
        none (mutter's), the window manager's of the same client."""
        name = self.named(manager).strip('"')
        if not name.startswith("window "):
            return name
        check = self.root.get_full_property(self.atom("_NET_SUPPORTING_WM_CHECK"),
                                            X.AnyPropertyType)
        client = ~self.server.display.info.resource_id_mask
        if check and check.value[0] & client == manager.id & client:
            said = self.server.create_resource_object("window", check.value[0]).get_full_property(
                self.atom("_NET_WM_NAME"), X.AnyPropertyType)
            if said and said.value:
                return said.value.decode() if isinstance(said.value, bytes) else str(said.value)
        return name

    def named(self, window):
        """A window's name, or its first named child's, or its number."""
        for w in [window] + list(window.query_tree().children):
            name = w.get_wm_name()
            if name:
                return f'"{name}"'
        return f"window {window.id:#x}"

    def facts(self):
        info, screen = self.server.display.info, self.server.screen()
        manager = self.owner_of("_NET_WM_CM_S0")
        renderer, mesa = glx_renderer(self.env)
        socket = SOCKETS.format(self.name.lstrip(":").split(".")[0])
        return dict(super().facts(), server=served_by(socket) or info.vendor,
                    version=xorg_version(info.release_number) if "X.Org" in info.vendor
                    else str(info.release_number),
                    screen=f"{screen.width_in_pixels}x{screen.height_in_pixels}x{screen.root_depth}",
                    dpi=round(screen.width_in_pixels * 25.4 / screen.width_in_mms)
                    if screen.width_in_mms else None,
                    outputs=self.outputs(), renderer=renderer, mesa=mesa,
                    compositing=self.manager_name(manager) if manager else None,
                    window_manager=self.managed,
                    watcher="MIT-SHM reads of the screen, woken by DAMAGE")

    def outputs(self):
        """Each lit output's mode and refresh rate, by RandR; none where it gives no rate."""
        if not self.server.has_extension("RANDR"):
            return []
        resources = self.root.xrandr_get_screen_resources()
        modes = {m.id: m for m in resources.modes}
        found = []
        for crtc in resources.crtcs:
            info = self.server.xrandr_get_crtc_info(crtc, resources.config_timestamp)
            mode = modes.get(info.mode)
            if mode is None:
                continue
            rate = (mode.dot_clock / (mode.h_total * mode.v_total)
                    if mode.h_total and mode.v_total else None)
            names = [self.server.xrandr_get_output_info(o, resources.config_timestamp).name
                     for o in info.outputs]
            found.append({"output": names[0] if names else None,
                          "mode": f"{mode.width}x{mode.height}",
                          "refresh": round(rate, 2) if rate else None})
        return found

    def xwayland(self):
        """Whether the server is Xwayland, which says so from version 23 on, and
        before that names its outputs XWAYLAND0 and on."""
        return ("XWAYLAND" in self.server.list_extensions() or
                any(o["output"].startswith("XWAYLAND") for o in self.outputs()))

    def end(self):
        self.server.close()
