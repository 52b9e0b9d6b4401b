"""Which terminals can run here, and what each says its version is."""

import importlib.util
import os
import re
import shutil

from catalogue import BY_KEY, OUTER
from common import (FLASH_WAYLAND, FLASH_X, POWERS_EXE, ROOT, WATCH_WAYLAND, WATCH_X, lacking,
                    which)
from displays.processes import quiet

VERSION = re.compile(r"(?:^|[\s(v-])(\d+(?:\.\d+)*[a-z]?)")
# The headless servers, by the display that needs them: command and package.
SERVERS = {"x": ("Xvfb", "xvfb"), "wayland": ("sway", "sway")}
# The watcher and its calibration client, built where these packages are.
WATCHERS = {"x": ((WATCH_X, FLASH_X), "libx11-dev, libxext-dev and libxdamage-dev"),
            "wayland": ((WATCH_WAYLAND, FLASH_WAYLAND), "libwayland-dev and wayland-protocols")}


def available(terminal, session):
    """The program that runs the terminal, or why it cannot run here."""
    program = which(terminal.programs) if terminal.programs else "bare"
    if not program:
        return None, f"not installed: package {terminal.package}"
    command, package = SERVERS.get(terminal.display, (None, None))
    if command and not session and not shutil.which(command):
        return None, f"needs {command}: package {package}"
    if terminal.display == "x" and importlib.util.find_spec("Xlib") is None:
        return None, lacking("python-xlib", "python3-xlib")
    if terminal.inside and not which(BY_KEY[OUTER].programs):
        return None, "runs inside xterm: package xterm"
    if terminal.windows and not (os.path.exists(POWERS_EXE)
                                 or shutil.which("x86_64-w64-mingw32-g++")):
        return None, (f"needs {os.path.relpath(POWERS_EXE, ROOT)}: package "
                      "g++-mingw-w64-x86-64 to build it")
    return program, None


def unbuilt(terminal):
    """Why the build has not made what times the terminal, or None."""
    programs, packages = WATCHERS.get(terminal.display, ((), ""))
    missing = [os.path.basename(p) for p in programs if not os.path.exists(p)]
    if missing:
        return f"needs {' and '.join(missing)}, built where {packages} are installed"
    return None


def version(terminal, program, env):
    if not terminal.programs:
        return f"Linux {os.uname().release}"
    found = VERSION.search(quiet([program, *terminal.version], env).split("\n")[0])
    return found[1] if found else "?"
