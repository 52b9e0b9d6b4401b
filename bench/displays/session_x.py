"""The X session the benchmark is started in, on DISPLAY: its windows open
on the user's screen, placed by the user's window manager, under the user's
compositing manager where one runs."""

import os

from displays.processes import Unavailable
from displays.x import XDisplay


class SessionX(XDisplay):
    title = "the session's X"
    cells = None

    def __init__(self, scratch, base_env, neutral):
        super().__init__(scratch, base_env)
        self.neutral = neutral
        if not os.environ.get("DISPLAY"):
            raise Unavailable("no X session: DISPLAY is not set")
        self.connect(os.environ["DISPLAY"])
        if self.xwayland():
            self.end()
            raise Unavailable(
                f"DISPLAY {self.name} is Xwayland, whose screen is the Wayland compositor's",
                "the X watcher cannot see what it shows; the X terminals run on an X session")
