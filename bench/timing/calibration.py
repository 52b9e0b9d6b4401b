"""Each watcher's delay, measured: a client of the benchmark's own
(bench/programs/flash_*.c) shows the sentinel's colour at known instants on
the monotonic clock, and the watcher says when it saw each. Its window is
placed and left to settle as a terminal's is before the first flash, at the
size of the terminals' windows on its display, and each flash comes at the
end of a burst of frames; the watcher, idle between flashes, is told that
each is due as the burst begins, as a run's watcher is told by the wrapper."""

import bisect
import os
import re
import subprocess

from displays.processes import MARK, START_LIMIT, Failed, end_holding, ended, stop, wait_for

FLASHES = 40
# A watcher that sees fewer of the flashes is taken as uncalibrated: one
# that misses more than one frame in ten is not known well enough to allow for.
BAR = 36
SIZE = 644, 412  # pixels: a terminal's window of 80x24 cells, where none was measured
LIMIT = 30  # seconds for all the flashes to be shown: they take about 6
FLASH_LIMIT = 5  # seconds for one flash to be shown and gone
GRACE = 1  # seconds after the last flash for the watcher to see it
NAME = "the calibration client"


def commits(path, count):
    """The commit times the client wrote, once it has written count and
    taken the last away again, or None."""
    with open(path) as file:
        text = file.read()
    found = [int(t) for t in re.findall(r"^commit (\d+)$", text, re.M)]
    return found if len(found) >= count and text.count("gone\n") >= count else None


def size(pixels):
    """The calibration window's size: the median by area of the terminals'
    windows on the display, as "WIDTHxHEIGHT"s, or SIZE where there are none."""
    found = sorted((tuple(map(int, p.split("x"))) for p in pixels if p),
                   key=lambda wh: wh[0] * wh[1])
    return found[(len(found) - 1) // 2] if found else SIZE


def ready(client, said):
    """True once the client has shown its window; Failed if it ended first."""
    with open(said) as file:
        if "ready\n" in file.read():
            return True
    if client.poll() is not None:
        raise Failed(ended(NAME, client, said, "before it showed its window"))
    return None


def delays(seen, sent):
    """Each sighting's delay after the commit it follows, in milliseconds; a
    commit seen twice, or a sighting before any commit, counts once or not at all."""
    found, paired = [], set()
    for sighting in seen:
        i = bisect.bisect_right(sent, sighting) - 1
        if i >= 0 and i not in paired:
            paired.add(i)
            found.append(round((sighting - sent[i]) / 1e6, 3))
    return found


def calibrate(display, scratch, pixels=()):
    """The watcher's delays, in milliseconds, one for each flash it saw; and
    the calibration's flashes, its bar, its window's size, and why it failed
    where it did. pixels: the sizes of the terminals' windows on the display."""
    where = os.path.join(scratch, f"calibration-{display.key}")
    os.mkdir(where)
    display.own(where)
    said = os.path.join(where, "said")
    env = dict(display.env, **{MARK: where})
    width, height = size(pixels)
    found, delayed = {"flashes": FLASHES, "bar": BAR, "size": f"{width}x{height}"}, []
    client = display.start([display.reach(display.flash), str(width), str(height)], env,
                           where, said, stdin=subprocess.PIPE)
    watcher = None
    try:
        if not wait_for(lambda: ready(client, said), START_LIMIT):
            raise Failed(f"{NAME} showed no window within {START_LIMIT} s")
        window = display.settled(NAME, display.window(NAME, client, said))
        hidden = display.hidden(window)
        if hidden:
            raise Failed(f"{NAME}: {hidden}")
        watcher = display.watch(window, env, LIMIT, FLASHES)
        for flash in range(1, FLASHES + 1):
            watcher.due()
            client.stdin.write(b"flash\n")
            client.stdin.flush()
            sent = wait_for(lambda: commits(said, flash), FLASH_LIMIT)
            if sent is None:
                raise Failed(f"{NAME} did not show its flash {flash} within {FLASH_LIMIT} s")
        seen, err = watcher.heard(GRACE)
        delayed = delays(seen, sent)
        found.update(watcher.facts())
        if err:
            found["failed"] = f"{watcher.name}: {err}"
    except Failed as why:
        found["failed"] = str(why)
    finally:
        if watcher:
            watcher.stop()
        stop(client)
        end_holding(where)
    return delayed, found
