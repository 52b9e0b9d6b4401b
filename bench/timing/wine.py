"""Wine's server, kept running for the whole session, so that no run of the
Windows build pays for starting one."""

import os
import subprocess
import sys

import common
from catalogue import WINEPREFIX
from displays.processes import Failed, quiet, stop


def start_wine(terminal, program):
    """A Wine server, with the prefix made the first time; returns what ends it."""
    env = dict(os.environ, **terminal.env)
    wineserver = common.which(["wineserver",
                               os.path.join(os.path.dirname(program), "wineserver")])
    if not wineserver:
        raise Failed("no wineserver beside wine64")
    new = not os.path.exists(os.path.join(WINEPREFIX, "system.reg"))
    os.makedirs(WINEPREFIX, exist_ok=True)
    server = subprocess.Popen([wineserver, "--foreground", "--persistent"], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    if new:
        print("making a Wine prefix in build/bench/wineprefix", file=sys.stderr)
        # Not on pipes: the services it starts would hold them open.
        subprocess.run([program, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def end():
        quiet([wineserver, "--kill"], env)
        stop(server)
    return end
