"""Each watcher's delay, measured: a client of the benchmark's own
(bench/programs/flash_*.c) shows the sentinel's colour at known instants on
the monotonic clock, and the watcher says when it saw each."""

import os
import re
import subprocess

from displays.processes import Failed, START_LIMIT, stop, wait_for

FLASHES = 40
SIZE = 644, 412  # pixels: about a terminal's window of 80x24 cells
LIMIT = 15  # seconds for all the flashes to be seen: they take about 5


def commits(path, count):
    """The commit times the client wrote, once it has written count, or None."""
    with open(path) as file:
        found = [int(t) for t in re.findall(r"^commit (\d+)$", file.read(), re.M)]
    return found if len(found) >= count else None


def ready(client, said):
    """True once the client has shown its window; Failed if it ended first."""
    with open(said) as file:
        text = file.read()
    if "ready\n" in text:
        return True
    if client.poll() is not None:
        raise Failed(f"the calibration client ended: {text.strip() or 'it said nothing'}")
    return None


def calibrate(display, scratch):
    """The watcher's delay from each commit to its seeing it, in milliseconds."""
    where = os.path.join(scratch, f"calibration-{display.key}")
    os.mkdir(where)
    display.own(where)
    said = os.path.join(where, "said")
    env = dict(display.env)
    client = display.start([display.reach(display.flash), *map(str, SIZE), str(FLASHES)], env,
                           where, said, stdin=subprocess.PIPE)
    watcher = None
    try:
        if not wait_for(lambda: ready(client, said), START_LIMIT):
            raise Failed(f"the calibration client showed no window within {START_LIMIT} s")
        window = display.window("the calibration client", client, env)
        watcher = display.watch(window, env, LIMIT, FLASHES)
        client.stdin.write(b"go\n")
        client.stdin.flush()
        seen = watcher.sightings(LIMIT)
        sent = wait_for(lambda: commits(said, FLASHES), START_LIMIT) or []
    finally:
        if watcher:
            watcher.stop()
        stop(client)
    if len(seen) != len(sent) or any(s < c for s, c in zip(seen, sent)):
        raise Failed(f"{display.title}: the watcher's sightings ({len(seen)}) do not follow "
                     f"the calibration client's commits ({len(sent)})")
    return [round((s - c) / 1e6, 3) for s, c in zip(seen, sent)]
