"""The Wayland session the benchmark is started in, on WAYLAND_DISPLAY: its
windows open on the user's outputs, placed by the compositor, and found by
sway's IPC where SWAYSOCK names it."""

import os

from displays.processes import Unavailable
from displays.wayland import WaylandDisplay


class SessionWayland(WaylandDisplay):
    title = "the session's Wayland"
    cells = None

    def __init__(self, scratch, base_env, neutral):
        super().__init__(scratch, base_env)
        self.neutral = neutral
        name, runtime = os.environ.get("WAYLAND_DISPLAY"), os.environ.get("XDG_RUNTIME_DIR")
        if not name or not (runtime or os.path.isabs(name)):
            raise Unavailable("no Wayland session: WAYLAND_DISPLAY or XDG_RUNTIME_DIR is not set")
        ipc = os.environ.get("SWAYSOCK")
        self.connect(runtime or os.path.dirname(name), os.path.basename(name),
                     ipc if ipc and os.path.exists(ipc) else None)
        self.capture_or_why()
