"""The headless Wayland compositor the benchmark starts: sway on its headless
backend with the pixman renderer, one output refreshing every 2 ms, every
window floating at the size it asks for. sway will not run as root, so when
the benchmark is root, sway, its clients and the Wayland watcher run as an
unprivileged user, with a runtime directory and a home that user owns."""

import os
import re
import shutil
import subprocess

from displays.headless_x import SOFTWARE_GL
from displays.processes import START_LIMIT, Failed, last_said, started, stop, wait_for
from common import FLASH_WAYLAND, WATCH_WAYLAND
from displays.wayland import WaylandDisplay

NOBODY = 65534
OUTPUT = "1280x1024@500Hz"
# Floating windows take the size they ask for; no borders, no bar, no X.
SWAY_CONFIG = f"""output HEADLESS-1 mode --custom {OUTPUT}
xwayland disable
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
"""


class HeadlessWayland(WaylandDisplay):
    title = "headless Wayland"

    def __init__(self, scratch, base_env, programs):
        super().__init__(scratch, base_env)
        if os.geteuid() == 0:
            self.owner = NOBODY, NOBODY
            self.user = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
            os.chmod(scratch, 0o711)
        runtime, home = os.path.join(scratch, "runtime"), os.path.join(scratch, "wayland-home")
        for path in (runtime, home):
            os.mkdir(path, 0o700)
            self.own(path)
        config = os.path.join(scratch, "sway.config")
        with open(config, "w") as file:
            file.write(SWAY_CONFIG)
        self.env.update(SOFTWARE_GL, XDG_RUNTIME_DIR=runtime, HOME=home)
        self.log = os.path.join(scratch, "sway.log")
        self.server_process = started(
            self.user + ["sway", "--config", config], self.log, cwd=home,
            env=dict(self.env, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                     WLR_LIBINPUT_NO_DEVICES="1"))
        paths = programs + [WATCH_WAYLAND, FLASH_WAYLAND]
        self.reached = dict(zip(paths, reachable(scratch, self.user, paths)))
        try:
            names = wait_for(lambda: self.sockets(runtime), START_LIMIT)
            if not names:
                raise Failed(f"sway did not start: {last_said(self.log) or 'it said nothing'}")
            self.connect(runtime, *names)
        except BaseException:
            stop(self.server_process)
            raise

    def reach(self, path):
        return self.reached.get(path, path)

    def sockets(self, runtime):
        """The compositor's socket and its IPC socket, once both are there."""
        if self.server_process.poll() is not None:
            raise Failed(f"sway ended (status {self.server_process.returncode}): "
                         f"{last_said(self.log) or 'it said nothing'}")
        names = os.listdir(runtime)
        wayland = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
        ipc = [n for n in names if n.startswith("sway-ipc.")]
        if wayland and ipc:
            return wayland[0], os.path.join(runtime, ipc[0])
        return None

    def facts(self):
        return dict(super().facts(), backend="headless", compositor_renderer="pixman",
                    env=SOFTWARE_GL)

    def end(self):
        stop(self.server_process)


def reachable(scratch, user, paths):
    """The programs, or where the unprivileged user cannot run them where
    they are (a tree in root's home, say), copies of them in the scratch
    directory."""
    if not user or all(subprocess.run(user + ["test", "-r", path, "-a", "-x", path]).returncode == 0
                       for path in paths):
        return paths
    programs = os.path.join(scratch, "programs")
    os.mkdir(programs, 0o755)
    return [shutil.copy2(path, programs) for path in paths]
