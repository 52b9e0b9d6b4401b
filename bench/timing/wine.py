"""Wine's server, kept running for the whole sitting, so that no run of the
Windows build pays for starting one, nor for the services Wine starts with
its first program. All of it carries the sitting's mark, so that it is
ended however the sitting ends, and no run's end takes it for its own."""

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


def start_wine(terminal, program, scratch, ends):
    """A Wine server, with the prefix made the first time and Wine's services
    started; what ends them goes into ends before anything waits for them."""
    env = dict(os.environ, **terminal.env, **{MARK: scratch})
    wineserver = common.which(["wineserver",
                               os.path.join(os.path.dirname(program), "wineserver")])
    if not wineserver:
        raise Failed("no wineserver beside wine64")
    new = not os.path.exists(MADE)
    if new:
        shutil.rmtree(WINEPREFIX, ignore_errors=True)
    os.makedirs(WINEPREFIX, exist_ok=True)
    server = subprocess.Popen([wineserver, "--foreground", "--persistent"], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)

    def end():
        quiet([wineserver, "--kill"], env)
        stop(server)
    ends.append(end)
    if new:
        print("making a Wine prefix in build/bench/wineprefix", file=sys.stderr)
    # Not on pipes: the services it starts would hold them open.
    boot = subprocess.Popen([program, "wineboot", *(["-i"] if new else [])], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        boot.wait(BOOT_LIMIT)
        if boot.returncode != 0:
            raise Failed(f"wineboot ended with status {boot.returncode}")
        if new:
            with open(MADE, "w"):
                pass
    except subprocess.TimeoutExpired:
        end()
        raise Failed(f"Wine did not {'make its prefix' if new else 'start'} within "
                     f"{BOOT_LIMIT} s") from None
    except Failed:
        end()
        raise
    finally:
        stop(boot)
