"""KWin's screencast protocol, zkde_screencast_unstable_v1, which the screen
cast watcher speaks itself: KWin grants it by the program that connects,
named by a .desktop file in the user's applications, put there for the
sitting alone and taken away however the sitting ends."""

import os
import time

from displays.monitors import region_of

KWIN_INTERFACE = "zkde_screencast_unstable_v1"
# KWin finds a program's .desktop file in its index of them, which looks
# for new files at most every 1.5 s.
KWIN_INDEX_WAIT = 2
DESKTOP_FILE = "powers-bench-watch.desktop"


class KWin:
    """KWin's zkde_screencast_unstable_v1, which the watcher speaks: granted
    to it by a .desktop file in the user's applications, there while the
    route is open."""
    name = "KWin's zkde_screencast_unstable_v1"

    def __init__(self, watcher, output, env):
        self.output = output
        data = env.get("XDG_DATA_HOME") or os.path.join(env["HOME"], ".local", "share")
        folder = os.path.join(data, "applications")
        self.made = []  # the folders made for the file, deepest last
        path = folder
        while not os.path.isdir(path):
            self.made.insert(0, path)
            path = os.path.dirname(path)
        self.file = os.path.join(folder, DESKTOP_FILE)
        # Whatever comes, a signal among it, the file goes with the route.
        try:
            os.makedirs(folder, exist_ok=True)
            # One that is there already was left by a sitting that was killed.
            with open(self.file, "w") as file:
                file.write("[Desktop Entry]\nType=Application\nName=powers benchmark watcher\n"
                           f"Exec={watcher}\nNoDisplay=true\n"
                           f"X-KDE-Wayland-Interfaces={KWIN_INTERFACE}\n")
            time.sleep(KWIN_INDEX_WAIT)
        except BaseException:
            self.close()
            raise

    def source(self, window=None):
        return ["-k", self.output], [], region_of(window), self.output

    def facts(self):
        return {"route": self.name, "output": self.output}

    def close(self):
        """The file gone, and the folders made for it where they hold
        nothing else; one that went already is no fault."""
        if self.file:
            file, self.file = self.file, None
            try:
                os.remove(file)
            except FileNotFoundError:
                pass
            for folder in reversed(self.made):
                try:
                    os.rmdir(folder)
                except FileNotFoundError:
                    pass
                except OSError:
                    break  # someone's own files are in it
