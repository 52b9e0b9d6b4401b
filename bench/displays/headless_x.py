"""The headless X server the benchmark starts: Xvfb, on a free display, with
no window manager; its clients draw OpenGL on the CPU."""

import os
import time

from catalogue import DPI, SCREEN
from displays.processes import START_LIMIT, Failed, last_said, started, stop
from displays.x import XDisplay

SOFTWARE_GL = {"LIBGL_ALWAYS_SOFTWARE": "1"}


class HeadlessX(XDisplay):
    title = "headless X"

    def __init__(self, scratch, base_env):
        super().__init__(scratch, base_env)
        self.env.update(SOFTWARE_GL)
        log = os.path.join(scratch, "Xvfb.log")
        read_end, write_end = os.pipe()
        self.server_process = started(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-dpi", str(DPI),
             "-nolisten", "tcp"], log, pass_fds=[write_end])
        os.close(write_end)
        number = display_number(read_end)
        if not number:
            stop(self.server_process)
            raise Failed(f"Xvfb did not start: {last_said(log)}")
        try:
            self.connect(":" + number)
        except BaseException:
            stop(self.server_process)
            raise

    def facts(self):
        return dict(super().facts(), backend="Xvfb", env=SOFTWARE_GL)

    def end(self):
        super().end()
        stop(self.server_process)


def display_number(read_end):
    """The display number Xvfb writes once it listens, or "" if it does not."""
    number = b""
    deadline = time.monotonic() + START_LIMIT
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        data = os.read(read_end, 16)
        if not data:
            break
        number += data
    os.close(read_end)
    return number.decode().strip() if number.strip().isdigit() else ""
