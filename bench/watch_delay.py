#!/usr/bin/python3
# Debian's own interpreter, not the first python3 on PATH: the routes need
# PyGObject, which python3-gi installs for /usr/bin/python3 alone.
"""The screen cast watcher's delay on the desktop this is started in
(WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS; DISPLAY with --x): a calibration
client flashes the sentinel's colour, and the watcher, woken with "due" by
the client just before each flash as a run's wrapper wakes it just before
the sentinel, says when it saw each. The stream comes by the route the desktop serves (mutter's, KWin's or
the portal's, bench/displays/screencast.py); the whole monitor is watched.

    bench/watch_delay.py [--x] [--flashes N] [--output NAME] [--out FILE]

It prints each route's delay from a commit to the end of the look that saw
it (median and worst), the part of it that the look took, and the frames
seen; --out keeps the raw times as JSON. A sighting that does not follow
its word and its commit is counted and left out.
A benchmark, not a test: run it on a quiet machine."""

import argparse
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import FLASH_WAYLAND, FLASH_X, WATCH_PIPEWIRE  # noqa: E402
from displays import screencast  # noqa: E402
from displays.base import served_by  # noqa: E402
from displays.processes import (CLOSE_LIMIT, START_LIMIT, Failed, Unavailable,  # noqa: E402
                                 stop, watcher_seconds)
from timing.one_run import Due  # noqa: E402

SIZE = 644, 412  # the calibration client's window, as timing/calibration.py has it
MISSED = 1  # seconds after its word by which a flash unseen is taken as missed
# A flash's share of the watcher's limit: one seen takes about 0.15 s, one
# missed MISSED and that.
WATCH_SECONDS = MISSED + 0.5


def ms(ns):
    return round(ns / 1e6, 3)


class Lines:
    """The lines a pipe gives, as they come, each within a limit."""

    def __init__(self, pipe):
        self.fd, self.held = pipe.fileno(), b""

    def next(self, limit=START_LIMIT):
        deadline = time.monotonic() + limit
        while b"\n" not in self.held:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise Failed(f"nothing came within {limit} s")
            data = os.read(self.fd, 4096)
            if not data:
                raise Failed("the pipe ended")
            self.held += data
        line, self.held = self.held.split(b"\n", 1)
        return line.decode().split()

    def next_of(self, word, limit=START_LIMIT):
        """The numbers of the next line that begins with word."""
        while True:
            line = self.next(limit)
            if line[:1] == [word]:
                return [None if f == "-" else int(f) for f in line[1:]]


def flashed(route, env, x, flashes):
    """Each flash's commit, due and sighting (seen, arrived, the frame's own
    time), what the stream was, and the watcher's looks (count, ns)."""
    with tempfile.TemporaryDirectory(prefix="powers-watch-delay-") as scratch:
        fifo = os.path.join(scratch, "due")
        os.mkfifo(fifo)
        due = Due(fifo)
        try:
            return flashed_through(route, env, x, flashes, fifo, due)
        finally:
            due.close()


def flashed_through(route, env, x, flashes, fifo, due):
    """flashed(), the word going to the watcher on fifo, read at due."""
    client = subprocess.Popen([FLASH_X if x else FLASH_WAYLAND, *map(str, SIZE), fifo],
                              env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              start_new_session=True)
    watcher = None
    try:
        said = Lines(client.stdout)
        said.next_of("ready")
        time.sleep(1)  # the window settles as a terminal's does before its run
        source, fds, _, _ = route.source()
        limit = flashes * WATCH_SECONDS
        ends = time.monotonic() + limit
        watcher = screencast.StreamWatcher(
            [WATCH_PIPEWIRE, *source, "0", "0", "0", "0", watcher_seconds(limit),
             str(flashes)],
            env, fds, "the screen cast watcher", "the whole monitor", due=due.read)
        seen = Lines(watcher.proc.stdout)
        rows = []
        for _ in range(flashes):
            client.stdin.write(b"flash\n")
            client.stdin.flush()
            try:
                sighting = seen.next_of("drawn", MISSED)
            except Failed:
                sighting = None  # missed: the flash was there and gone unseen
            word = said.next_of("due")[0]
            commit = said.next_of("commit")[0]
            said.next_of("gone")
            if sighting:
                rows.append({"commit": commit, "due": word, "seen": sighting[0],
                             "arrived": sighting[1], "pts": sighting[2]})
        # Where a flash went unseen, the watcher ends only at its limit.
        looked = seen.next_of("looked", max(0, ends - time.monotonic()) + CLOSE_LIMIT)
        return rows, watcher.stream, looked
    except Failed as why:
        raise Failed(f"{why}: {watcher.said() if watcher else ''}") from None
    finally:
        if watcher:
            watcher.stop()
        stop(client)


def summary(rows, looked, flashes):
    """What the flashes say of the watcher, in milliseconds; Failed where
    not one flash was kept."""
    kept = [r for r in rows if r["due"] < r["commit"] < r["seen"]]
    if not kept:
        raise Failed(f"no flash was kept: of {flashes} flashes, {len(rows)} seen, none seen "
                     "after its word and its commit")
    delays = [ms(r["seen"] - r["commit"]) for r in kept]
    looks = [ms(r["seen"] - r["arrived"]) for r in kept]
    frames = [ms(r["pts"] - r["commit"]) for r in kept if r["pts"]]
    out = {"flashes": flashes, "seen": len(rows), "kept": len(kept),
           "delay_median": statistics.median(delays), "delay_worst": max(delays),
           "look_median": statistics.median(looks),
           "whole_look": ms(looked[1] / looked[0]) if looked[0] else None,
           "frames_while_idle": looked[2],
           "frame_time_median": statistics.median(frames) if frames else None}
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--x", action="store_true", help="flash an X window, on Xwayland")
    parser.add_argument("--flashes", type=int, default=40)
    parser.add_argument("--output", default="", help="KWin's output to stream (its first)")
    parser.add_argument("--out", help="where to keep the raw times, as JSON")
    args = parser.parse_args()
    env = dict(os.environ)
    runtime, name = env.get("XDG_RUNTIME_DIR", ""), env.get("WAYLAND_DISPLAY", "")
    compositor = served_by(os.path.join(runtime, name)) if name else None
    try:
        route = screencast.route(compositor, env, WATCH_PIPEWIRE, args.output,
                                 lambda line: print(f"watch_delay.py: {line}", file=sys.stderr))
    except Unavailable as why:
        sys.exit(f"watch_delay.py: no route to a screen cast: {why}")
    try:
        rows, stream, looked = flashed(route, env, args.x, args.flashes)
        found = summary(rows, looked, args.flashes)
    except Failed as why:
        sys.exit(f"watch_delay.py: {why}")
    finally:
        route.close()
    result = dict(found, compositor=compositor,
                  client="flash_x on Xwayland" if args.x else "flash_wayland",
                  stream=stream, **route.facts())
    print(json.dumps(result))
    if args.out:
        with open(args.out, "w") as file:
            json.dump(dict(result, rows=rows), file, indent=1)


if __name__ == "__main__":
    main()
