"""Wine's server, started before the first run of the Windows build, so that
no run pays for starting one, nor for the services Wine starts with its
first program; and started afresh after each of its runs, so that every run
finds it as the first did. All of it carries the sitting's mark, so that
it is ended however the sitting ends, and no run's end takes it for its
own."""

import os
import shutil
import subprocess
import sys

import common
from catalogue import WINEPREFIX
from displays.processes import MARK, Failed, quiet, stop

BOOT_LIMIT = 300  # seconds for Wine to make its prefix, or to start its services
# Written once the prefix is whole: one whose making was cut short has its
# registry but not all its libraries, and is made again.
MADE = os.path.join(WINEPREFIX, "made")


class WineServer:
    """A Wine server with Wine's services started, the prefix made the first
    time; restart() ends it and starts another."""

    def __init__(self, terminal, program, scratch):
        self.env = dict(os.environ, **terminal.env, **{MARK: scratch})
        self.program, self.server = program, None
        self.wineserver = common.which(["wineserver",
                                        os.path.join(os.path.dirname(program), "wineserver")])
        if not self.wineserver:
            raise Failed("no wineserver beside wine64")

    def start(self):
        new = not os.path.exists(MADE)
        if new:
            shutil.rmtree(WINEPREFIX, ignore_errors=True)
        os.makedirs(WINEPREFIX, exist_ok=True)
        self.server = subprocess.Popen([self.wineserver, "--foreground", "--persistent"],
                                       env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
        if new:
            print("making a Wine prefix in build/bench/wineprefix", file=sys.stderr)
        # Not on pipes: the services it starts would hold them open.
        boot = subprocess.Popen([self.program, "wineboot", *(["-i"] if new else [])],
                                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            boot.wait(BOOT_LIMIT)
            if boot.returncode != 0:
                raise Failed(f"wineboot ended with status {boot.returncode}")
            if new:
                with open(MADE, "w"):
                    pass
        except subprocess.TimeoutExpired:
            self.end()
            raise Failed(f"Wine did not {'make its prefix' if new else 'start'} within "
                         f"{BOOT_LIMIT} s") from None
        except Failed:
            self.end()
            raise
        finally:
            stop(boot)

    def end(self):
        if self.server:
            quiet([self.wineserver, "--kill"], self.env)
            stop(self.server)
            self.server = None

    def restart(self):
        self.end()
        self.start()


def start_wine(terminal, program, scratch, ends):
    """A WineServer, started; what ends it goes into ends before anything
    waits for it."""
    wine = WineServer(terminal, program, scratch)
    ends.append(wine.end)
    wine.start()
    return wine
