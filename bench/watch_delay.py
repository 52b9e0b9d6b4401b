#!/usr/bin/python3
# Debian's own interpreter, not the first python3 on PATH: the routes need
# PyGObject, which python3-gi installs for /usr/bin/python3 alone.
"""The screen cast watcher's delay on the desktop this is started in
(WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS; DISPLAY with --x), calibrated
as the benchmark calibrates each display's watcher (timing/calibration.py):
a calibration client flashes the sentinel's colour, and the watcher, woken
with "due" by the client just before each flash as a run's wrapper wakes it
just before the sentinel, says when it saw each; a few flashes more are
told of only once they are on the screen. The stream comes by the route
the desktop serves (mutter's, KWin's or the portal's, bench/displays/);
the window is watched where the session's display finds it, else the
whole monitor.

    bench/watch_delay.py [--x] [--flashes N] [--output NAME] [--out FILE]

It prints the delay from a commit to its sighting (median and worst),
timed as the runs are: by the frame's own stamp where the stream's stamps
are on the monotonic clock, else at the end of the look that saw it; the
end of the look beside; how long a look took; and the flashes seen. --out
keeps each flash's delay and the calibration's record as JSON. A sighting
that follows no commit is left out.
A benchmark, not a test: run it on a quiet machine."""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from displays.processes import MARK, Failed, end_holding  # noqa: E402
from displays.session_cast import Cast, CastWayland, CastX  # noqa: E402
from timing.calibration import FLASHES, calibrate  # noqa: E402


def measured(args, env, say):
    """The calibration's delays, its record and what the display is, on the
    session's display through its screen cast."""
    scratch = tempfile.mkdtemp(prefix="powers-watch-delay-")
    cast = Cast(dict(env, **{MARK: scratch}), say, args.output or None)
    display = None
    try:
        display = (CastX if args.x else CastWayland)(scratch, env, False, cast)
        delays, found = calibrate(display, scratch, flashes=args.flashes)
        return delays, found, display.facts()
    finally:
        if display:
            display.end()
        cast.end()
        end_holding(scratch)
        shutil.rmtree(scratch, ignore_errors=True)


def summary(delays, found):
    """What the flashes say of the watcher, in milliseconds; Failed where
    the calibration failed or not one flash was kept."""
    if found.get("failed"):
        raise Failed(found["failed"])
    if not delays:
        raise Failed(f"no flash was kept: of {found['flashes']} flashes, {found.get('seen', 0)} "
                     "seen, none after its commit")
    ends = found.get("look_delays") or delays
    before = found.get("shown_before")
    return {"flashes": found["flashes"], "seen": found.get("seen"), "kept": len(delays),
            "delay_median": median(delays), "delay_worst": max(delays),
            "look_end_median": median(ends), "look_end_worst": max(ends),
            "shown_before_median": median(before) if before else None,
            "frames_dropped": found.get("dropped"),
            **{name: found.get(name) for name in ("look_ms", "stamp_to_sighting_ms", "looks")}}


def median(delays):
    return round(statistics.median(delays), 3)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--x", action="store_true", help="flash an X window, on Xwayland")
    parser.add_argument("--flashes", type=int, default=FLASHES)
    parser.add_argument("--output", default="", help="KWin's output to stream (its first)")
    parser.add_argument("--out", help="where to keep the raw times, as JSON")
    args = parser.parse_args()
    if args.flashes < 1:
        parser.error("--flashes: at least one")
    try:
        delays, found, facts = measured(args, dict(os.environ), lambda line: print(
            f"watch_delay.py: {line}", file=sys.stderr))
        result = dict(summary(delays, found), client="flash_x on Xwayland" if args.x else
                      "flash_wayland", **facts)
    except Failed as why:
        sys.exit(f"watch_delay.py: {why}")
    print(json.dumps(result))
    if args.out:
        with open(args.out, "w") as file:
            json.dump(dict(result, delays=delays, calibration=found), file, indent=1)


if __name__ == "__main__":
    main()
