"""Each watcher's delay, measured: a client of the benchmark's own
(bench/programs/flash_*.c) shows the sentinel's colour at known instants on
the monotonic clock, and the watcher says when it saw each. Its window is
placed and left to settle as a terminal's is before the first flash, at the
size of the terminals' windows on its display, and each flash comes at the
end of a burst of frames. The watcher is armed as in a run: idle through
the burst, and told on a FIFO, by the client itself, just before the
flash's frame leaves, as the wrapper tells it just before it writes the
sentinel. A few flashes more are told only once they are on the screen:
how late the watcher's first look is at a frame that is there already.
The benchmark calibrates each display's watcher so; bench/watch_delay.py,
the screen cast watcher on the desktop it is started in."""

import bisect
import os
import re
import subprocess

from displays.processes import MARK, START_LIMIT, Failed, end_holding, ended, stop, wait_for
from timing.one_run import Due

FLASHES = 40
LATE = 10  # flashes more, told of once they are on the screen
SIZE = 644, 412  # pixels: a terminal's window of 80x24 cells, where none was measured
LIMIT = 0.6  # seconds a flash for all of them to be shown: each takes about 0.16
FLASH_LIMIT = 5  # seconds for one flash to be shown and gone
GRACE = 1  # seconds after the last flash for the watcher to see it
NAME = "the calibration client"


def shown(path, count):
    """Each flash's commit and word, as the client wrote them, once it has
    shown count and taken the last away again, or None."""
    with open(path) as file:
        text = file.read()
    if text.count("gone\n") < count:
        return None
    found = []
    for flash in text.split("gone\n")[:count]:
        times = dict((word, int(t)) for word, t in re.findall(r"^(commit|due) (\d+)$", flash, re.M))
        found.append((times.get("commit"), times.get("due")))
    return found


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
    """Each sighting's delay after the moment it follows, in milliseconds,
    by that moment's place in sent; a moment seen twice, or a sighting
    before any, counts once or not at all."""
    found = {}
    for sighting in seen:
        i = bisect.bisect_right(sent, sighting) - 1
        if i >= 0 and i not in found:
            found[i] = round((sighting - sent[i]) / 1e6, 3)
    return found


def bar(flashes):
    """How many of the flashes a watcher must see to be taken as
    calibrated: one that misses more than one frame in ten is not known
    well enough to allow for."""
    return flashes - flashes // 10


def told_late(flashes):
    """Which of the flashes and LATE more are the LATE told of late: spread
    evenly among them, every fifth of FLASHES and LATE."""
    every = (flashes + LATE) / LATE
    return {round((k + 1) * every) - 1 for k in range(LATE)}


def timed(flashes, late):
    """Of each flash, the moment its watcher could first see it: its commit,
    or for one told of late, the word."""
    return [due if i in late else commit for i, (commit, due) in enumerate(flashes)]


def sorted_out(watcher, seen, moments, late):
    """The delays of the flashes on time; those of the flashes told of
    late; and where sightings are timed by the frames' stamps, the delays
    of the ends of the looks at the flashes on time, else None. A frame's
    stamp is when it was made: that of a flash told of late comes before
    the word, so stamps follow the commits alone, and how late the first
    armed look saw such a flash is the end of that look."""
    stamped = getattr(watcher, "stamped", False)
    paired = delays(seen, [commit for commit, _ in moments] if stamped else timed(moments, late))
    looked = (delays([frame[0] for frame in watcher.frames], timed(moments, late))
              if stamped else paired)

    def of(found, told_late):
        return [d for i, d in sorted(found.items()) if (i in late) == told_late]
    return of(paired, False), of(looked, True), of(looked, False) if stamped else None


def calibrate(display, scratch, pixels=(), flashes=FLASHES):
    """The watcher's delays, in milliseconds, one for each of the flashes it
    saw; and the calibration's flashes, its bar, its window's size, and why
    it failed where it did. pixels: the sizes of the terminals' windows on
    the display."""
    where = os.path.join(scratch, f"calibration-{display.key}")
    os.mkdir(where)
    display.own(where)
    said, fifo = os.path.join(where, "said"), os.path.join(where, "due")
    os.mkfifo(fifo)
    display.own(fifo)
    env = dict(display.env, **{MARK: where})
    width, height = size(pixels)
    found, delayed = {"flashes": flashes, "bar": bar(flashes), "size": f"{width}x{height}",
                      "armed": "just before each flash, as in a run"}, []
    late = told_late(flashes)
    due = Due(fifo)
    client = watcher = None
    try:
        client = display.start([display.reach(display.flash), str(width), str(height), fifo],
                               env, where, said, stdin=subprocess.PIPE)
        if not wait_for(lambda: ready(client, said), START_LIMIT):
            raise Failed(f"{NAME} showed no window within {START_LIMIT} s")
        window = display.settled(NAME, display.window(NAME, client, said))
        hidden = display.hidden(window)
        if hidden:
            raise Failed(f"{NAME}: {hidden}")
        watcher = display.watch(window, env, LIMIT * (flashes + LATE), flashes + LATE,
                                due=due.read)
        for flash in range(flashes + LATE):
            client.stdin.write(b"late\n" if flash in late else b"flash\n")
            client.stdin.flush()
            moments = wait_for(lambda: shown(said, flash + 1), FLASH_LIMIT)
            if moments is None:
                raise Failed(f"{NAME} did not show its flash {flash + 1} within {FLASH_LIMIT} s")
        seen, err = watcher.heard(GRACE)
        delayed, found["shown_before"], ends = sorted_out(watcher, seen, moments, late)
        found["late"] = LATE
        found["seen"] = len(seen)
        if ends is not None:
            # Timed by the frames' stamps: the ends of the looks kept beside.
            found["look_delays"] = ends
        found.update(watcher.facts())
        if err:
            found["failed"] = f"{watcher.name}: {err}"
    except Failed as why:
        found["failed"] = str(why)
    finally:
        if watcher:
            watcher.stop()
        if client:
            stop(client)
            client.stdin.close()
        due.close()
        end_holding(where)
    return delayed, found
