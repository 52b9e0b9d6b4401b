"""What the two Wayland displays share: the terminals' environment, the
compositor's globals and outputs, windows placed by sway's IPC (or, where
the compositor does not say, the whole output), the watcher, and what the
compositor says of itself."""

import glob
import json
import os
import re
import socket
import struct

from common import FLASH_WAYLAND, WATCH_WAYLAND
from displays.base import Display, Window, listener, packaged_version
from displays.watcher import Watcher, compositor_said
from displays.processes import START_LIMIT, Failed, Unavailable, quiet, watcher_seconds

SWAY_COMMAND, SWAY_GET_TREE, SWAY_GET_VERSION = 0, 4, 7
SCREENCOPY = "zwlr_screencopy_manager_v1"
IMAGE_COPY = "ext_image_copy_capture_manager_v1"
# What the desktops that offer neither say instead, by their compositor's process.
NO_CAPTURE = {
    "gnome-shell": "GNOME Shell shares the screen only through the desktop portal's screen "
                   "cast, which asks the user, and its screenshot interface only to programs "
                   "it allows",
    "kwin_wayland": "KWin offers its own zkde_screencast_unstable_v1 only to programs whose "
                    "installed .desktop file asks for it, and the desktop portal's screen cast "
                    "asks the user",
}


def sway_ipc(path, kind, payload=""):
    """A reply of sway's IPC, as JSON."""
    body = payload.encode()
    with socket.socket(socket.AF_UNIX) as ipc:
        ipc.settimeout(START_LIMIT)
        ipc.connect(path)
        ipc.sendall(b"i3-ipc" + struct.pack("=II", len(body), kind) + body)
        header = b""
        while len(header) < 14:
            header += ipc.recv(14 - len(header))
        length, _ = struct.unpack("=II", header[6:])
        body = b""
        while len(body) < length:
            body += ipc.recv(length - len(body))
    return json.loads(body)


def view(tree, test):
    """The first view in sway's tree that passes test, with its output; or None, None."""
    nodes = [(tree, None)]
    while nodes:
        node, output = nodes.pop()
        if node.get("type") == "output":
            output = node
        inside = node.get("window_rect", {})
        if test(node) and inside.get("width") and inside.get("height") and output:
            return node, output
        nodes += [(child, output) for child in node.get("nodes", []) + node.get("floating_nodes", [])]
    return None, None


def placed(node, output):
    """The Window of a view in sway's tree, on its output, or None."""
    if node is None:
        return None
    inside, rect = node["window_rect"], node["rect"]
    return Window(rect["x"] + inside["x"] - output["rect"]["x"],
                  rect["y"] + inside["y"] - output["rect"]["y"],
                  inside["width"], inside["height"], output=output["name"], handle=node["id"])


class WaylandDisplay(Display):
    """A display on a Wayland compositor; ipc: sway's IPC socket, or None."""
    key = "wayland"
    flash = FLASH_WAYLAND

    def connect(self, runtime, name, ipc):
        self.runtime, self.socket, self.ipc = runtime, name, ipc
        self.env.pop("DISPLAY", None)
        self.env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=name)
        said = quiet(self.user + [self.reach(WATCH_WAYLAND), "-p"], self.env)
        self.globals, self.outputs = compositor_said(said)
        if not self.outputs:
            raise Failed(f"the Wayland compositor on {name} said nothing of itself: "
                         f"{said.strip() or 'the watcher did not run'}")
        self.pid, self.compositor = listener(os.path.join(runtime, name))
        self.compositor = self.compositor or "?"

    def capture_or_why(self):
        """Nothing where the watcher can copy frames; else the line that says why not."""
        if SCREENCOPY in self.globals:
            return
        if IMAGE_COPY in self.globals:
            missing, details = ("it offers ext-image-copy-capture-v1 alone", "the Wayland "
                                "watcher does not speak it yet (it speaks wlr-screencopy)")
        else:
            missing = "it offers no capture protocol to clients"
            details = "neither wlr-screencopy nor ext-image-copy-capture-v1"
            if self.compositor in NO_CAPTURE:
                details += f": {NO_CAPTURE[self.compositor]}"
        raise Unavailable(f"{self.compositor} {self.version()}: {missing}",
                          f"{details}; the X terminals and the bare pseudo-terminal run, and "
                          "without --session every terminal runs on the benchmark's own "
                          "headless compositor")

    def version(self):
        """The running compositor's version: by sway's IPC, its own or found
        by the compositor's pid where it was not named; else its package's."""
        ipc = self.ipc
        if not ipc and self.pid:
            ipc = next(iter(glob.glob(os.path.join(self.runtime, f"sway-ipc.*.{self.pid}.sock"))),
                       None)
        if ipc:
            return sway_ipc(ipc, SWAY_GET_VERSION)["human_readable"].split()[0]
        return packaged_version(self.pid) if self.pid else "?"

    def shown(self, proc):
        if not self.ipc:
            return Window(0, 0, 0, 0, output=self.outputs[0]["output"], whole=True)
        return placed(*view(sway_ipc(self.ipc, SWAY_GET_TREE), lambda n: n.get("pid") == proc.pid))

    def again(self, window):
        if window.whole:
            return window
        return placed(*view(sway_ipc(self.ipc, SWAY_GET_TREE), lambda n: n["id"] == window.handle))

    def arrange(self, window):
        """A tiled window floated: sway gives it the size it asked for, as on
        the headless compositor, where every window floats."""
        if window.whole:
            return False
        node, _ = view(sway_ipc(self.ipc, SWAY_GET_TREE), lambda n: n["id"] == window.handle)
        if node is None or node["type"] == "floating_con":
            return False
        sway_ipc(self.ipc, SWAY_COMMAND, f"[con_id={window.handle}] floating enable")
        return True

    def watch(self, window, env, seconds, count=1, due=None):
        return Watcher(self.user + [self.reach(WATCH_WAYLAND), "-o", window.output, *window.region(),
                                    watcher_seconds(seconds), str(count)], env, "the Wayland watcher",
                       window, due=due)

    def facts(self):
        return dict(super().facts(), compositor=self.compositor, version=self.version(),
                    outputs=self.outputs, renderer=egl_renderer(self.user, self.env),
                    placement="sway's IPC" if self.ipc else
                    f"the whole of output {self.outputs[0]['output']}: the compositor does not "
                    "say where a window is",
                    watcher="wlr-screencopy copies of damaged frames")


def egl_renderer(user, env):
    """What EGL says it draws with on the compositor, or "unknown"."""
    said = quiet(user + ["eglinfo", "-p", "wayland"], env)
    driver = re.search(r"EGL driver name: (.*)", said)
    vendor = re.search(r"EGL vendor string: (.*)", said)
    if not driver:
        return "unknown"
    return f"EGL driver {driver[1].strip()}" + (f" ({vendor[1].strip()})" if vendor else "")
