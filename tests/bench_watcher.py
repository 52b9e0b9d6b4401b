#!/usr/bin/python3
"""The one reader of a watcher's lines (bench/displays/watcher.py), fed by
stand-ins that say what each watcher of bench/programs says, as it says it:
the X and Wayland watchers' sightings and looks, the screen cast watcher's
stream, frames, stamps and counts, and what the Wayland watcher says of
its compositor; a watcher that fails to start, that
fails after it started, that never sees the sentinel, that is told to end
and says what it saw, and one that will not end. And the one calibration
loop (bench/timing/calibration.py), which the benchmark and watch_delay.py
share, on a stand-in display with a stand-in client and watcher. Runs no
watcher and no display:

    /usr/bin/python3 tests/bench_watcher.py [-v]"""

import os
import sys
import tempfile
import textwrap
import time
import unittest

TESTS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(TESTS, "..", "bench"))

from displays import watcher as reader  # noqa: E402
from displays.base import Display, Window  # noqa: E402
from displays.processes import Failed  # noqa: E402
from displays.watcher import StreamWatcher  # noqa: E402
from timing import calibration  # noqa: E402

PYTHON = "/usr/bin/python3"
# The calibration client's stand-in, as bench/programs/flash_*.c talks: a
# flash's word on the FIFO just before its commit, or for one told of
# late, just after; its times and "gone" on its standard output.
CLIENT = """
import os, sys, time
LATE_BY = 0.2  # seconds from a late flash's commit to its word
fifo = os.open(sys.argv[3], os.O_WRONLY)
print("ready", flush=True)
for line in sys.stdin:
    late = line == "late\\n"
    if not late:
        due = time.monotonic_ns()
        os.write(fifo, b"due\\n")
    commit = time.monotonic_ns()
    if late:
        time.sleep(LATE_BY)
        due = time.monotonic_ns()
        os.write(fifo, b"due\\n")
    print(f"due {due}\\ncommit {commit}", flush=True)
    time.sleep(0.005)
    print("gone", flush=True)
"""
# The watcher's stand-in: a sighting a millisecond after each word, but
# for those in MISSES, and its looks at its end.
WATCHER = """
import sys, time
print("clear", flush=True)
count, misses = int(sys.argv[1]), {int(n) for n in sys.argv[2:]}
for flash in range(count):
    if not sys.stdin.readline():
        break
    time.sleep(0.001)
    if flash not in misses:
        print(f"drawn {time.monotonic_ns()}", flush=True)
print(f"looks 1 {count}", flush=True)
"""

# The screen cast watcher's stand-in, its sightings timed by the frames'
# stamps: a frame a millisecond after each word, stamped then, but for a
# flash told of late (those in LATE), whose frame was made at its commit,
# before the word.
STAMPED_WATCHER = """
import sys, time
print("clear\\nstream BGRx 640x480 60/1 memfd\\npipewire 1.0.5", flush=True)
count, late = int(sys.argv[1]), {int(n) for n in sys.argv[2:]}
for flash in range(count):
    if not sys.stdin.readline():
        break
    time.sleep(0.001)
    now = time.monotonic_ns()
    print(f"drawn {now} {now} {now - 200_000_000 if flash in late else now}", flush=True)
print(f"looks 1 {count}\\nlooked {count} {count} 0\\nstamps {count} 0 0 200000000\\n"
      f"sequence {count} 0", flush=True)
"""

# What the screen cast watcher says first, as it says it.
STREAM = "clear\nstream BGRx 640x480 60/1 memfd\npipewire 1.0.5\n"
# What it says once it has ended: looks idle and armed; looks, ns, frames
# unasked; stamps, off the clock, least and most ns; sequence, dropped.
COUNTS = "looks 7 3\nlooked 10 5000000 1\nstamps 2 0 1000 2000\nsequence 2 1\n"
STREAM_FIELDS = {"format": "BGRx", "size": "640x480", "rate": "60/1", "memory": "memfd",
                 "pipewire": "1.0.5"}


def stand_in(script):
    """A watcher's stand-in: a shell that says what script says."""
    return ["/bin/sh", "-c", script]


def plain(script):
    return reader.Watcher(stand_in(script), dict(os.environ), "the stand-in", "its window")


def cast(script, stamped=False):
    return StreamWatcher(stand_in(script), dict(os.environ), (), "the stand-in",
                         "the whole monitor", stamped=stamped)


class SaidTest(unittest.TestCase):
    """What the reader makes of each watcher's lines, case by case: how it
    is made, what it says, what the reader gives back or why it fails."""

    CASES = [
        # The X and Wayland watchers: a sighting a line, their looks at the end.
        ("x, two sightings", plain, "echo clear; read w; [ $w = due ] && echo drawn 100; "
         "echo drawn 200; echo looks 3 4", [100, 200], {"looks": [3, 4]}),
        ("x, not one sighting", plain, "echo clear; echo looks 5 0; exit 1",
         Failed("the stand-in: the sentinel did not show within 1 s in its window"), None),
        ("x, did not start", plain, "echo cannot open the display >&2; exit 2",
         Failed("the stand-in did not start: cannot open the display"), None),
        ("x, silent start", plain, "exit 3",
         Failed("the stand-in did not start: it ended with status 3"), None),
        ("x, failed once started", plain, "echo clear; echo the server went >&2; exit 2",
         Failed("the stand-in failed: the server went"), None),
        # The screen cast watcher: its stream, frames of three numbers, four counts.
        ("cast, by the looks", cast, f"printf '{STREAM}'; read w; echo drawn 300 290 250; "
         f"echo drawn 400 395 -; printf '{COUNTS}'", [300, 400],
         {"looks": [7, 3], "look_ms": 0.5, "stamp_to_sighting_ms": 0.0,
          "dropped": 1}),
        ("cast, by the stamps", lambda s: cast(s, stamped=True),
         f"printf '{STREAM}'; read w; echo drawn 300 290 250; echo drawn 500 490 450; "
         f"printf '{COUNTS}'", [250, 450], None),
        ("cast, a stamp missing", lambda s: cast(s, stamped=True),
         f"printf '{STREAM}'; read w; echo drawn 400 395 -; printf '{COUNTS}'",
         Failed("the stand-in: the stream's stamps left the monotonic clock "
                "(stamps [2, 0, 1000, 2000], the sighting's None)"), None),
        ("cast, no stream", cast, "echo clear; echo no frame came >&2; exit 2",
         Failed("the stand-in did not start: no frame came"), None),
        ("cast, not one sighting", cast, f"printf '{STREAM}'; printf '{COUNTS}'; exit 1",
         Failed("the stand-in: the sentinel did not show within 1 s in the whole monitor "
                "(10 frames looked at)"), None),
    ]

    def test_cases(self):
        for title, make, script, wanted, facts in self.CASES:
            with self.subTest(title):
                try:
                    watcher = make(script)
                except Failed as why:
                    self.assertEqual(str(why), str(wanted))
                    continue
                self.addCleanup(watcher.stop)
                watcher.due()
                if isinstance(wanted, Failed):
                    with self.assertRaises(Failed) as caught:
                        watcher.sightings(1)
                    self.assertEqual(str(caught.exception), str(wanted))
                    continue
                self.assertEqual(watcher.sightings(1), wanted)
                if facts:
                    self.assertEqual(watcher.facts(), facts)
                if make is cast:
                    self.assertEqual(watcher.stream, STREAM_FIELDS)
                    self.assertEqual((watcher.looked, watcher.stamps, watcher.sequence),
                                     ([10, 5000000, 1], [2, 0, 1000, 2000], [2, 1]))
                    self.assertEqual(watcher.frames, [[300, 290, 250], [400, 395, None]])


class CompositorTest(unittest.TestCase):
    def test_what_it_says_of_its_compositor(self):
        # As watch_wayland -p says it: a global a line, an output a line,
        # a refresh rate of 0 where the compositor gives none.
        said = ("global wl_compositor 6\nglobal zwlr_screencopy_manager_v1 3\n"
                "output HEADLESS-1 1920x1080 60000\noutput Meta-0 1280x1024 0\n"
                "output odd 1x1 -1\nglobal broken\n")
        self.assertEqual(reader.compositor_said(said), (
            {"wl_compositor": "6", "zwlr_screencopy_manager_v1": "3"},
            [{"output": "HEADLESS-1", "mode": "1920x1080", "refresh": 60.0},
             {"output": "Meta-0", "mode": "1280x1024", "refresh": None},
             {"output": "odd", "mode": "1x1", "refresh": -0.001}]))
        self.assertEqual(reader.compositor_said("clear\n"), ({}, []))


class EndTest(unittest.TestCase):
    """A watcher read as its lines come, one gone before its word, and one
    at its limit: told to end, it says what it saw; one that will not is
    ended."""

    def test_lines_as_they_come(self):
        # Its last lines a while after its sighting: all read.
        watcher = cast(f"printf '{STREAM}'; read w; echo drawn 300 290 250; sleep 1; "
                       f"printf '{COUNTS}'")
        self.addCleanup(watcher.stop)
        watcher.due()
        self.assertEqual(watcher.heard(5), ([300], ""))
        self.assertEqual((watcher.looks, watcher.sequence), ([7, 3], [2, 1]))

    def test_ended_before_its_word(self):
        # Its word finds it gone: read as it ended.
        watcher = plain("echo clear; exec 0<&-; exit 1")
        self.addCleanup(watcher.stop)
        watcher.proc.wait(5)
        watcher.due()
        with self.assertRaises(Failed) as caught:
            watcher.sightings(1)
        self.assertIn("the sentinel did not show", str(caught.exception))

    def test_told_to_end(self):
        # As the screen cast watcher does on SIGTERM: it says what it saw.
        watcher = cast(f"trap 'echo drawn 300 290 250; printf \"{COUNTS}\"; exit 1' TERM; "
                       f"printf '{STREAM}'; sleep 30 & wait")
        self.addCleanup(watcher.stop)
        began = time.monotonic()
        self.assertEqual(watcher.heard(0.5), ([300], ""))
        self.assertLess(time.monotonic() - began, 5)
        self.assertEqual((watcher.proc.returncode, watcher.looks), (1, [7, 3]))

    def test_will_not_end(self):
        # It takes no notice of SIGTERM: ended a while after it was told.
        real, reader.CLOSE_LIMIT = reader.CLOSE_LIMIT, 0.5
        self.addCleanup(setattr, reader, "CLOSE_LIMIT", real)
        watcher = plain("trap '' TERM; echo clear; echo drawn 100; "
                        "exec sleep 30 </dev/null")
        self.addCleanup(watcher.stop)
        seen, _ = watcher.heard(0.5)
        self.assertEqual(seen, [100])
        self.assertIsNotNone(watcher.proc.poll())

    def test_signal_while_it_starts(self):
        # Interrupted before its first line: the stand-in goes with it.
        pids = []
        real = reader.Watcher.started

        def interrupted(watcher):
            pids.append(watcher.proc.pid)
            raise KeyboardInterrupt

        reader.Watcher.started = interrupted
        self.addCleanup(setattr, reader.Watcher, "started", real)
        with self.assertRaises(KeyboardInterrupt):
            plain("sleep 30")
        with self.assertRaises(ProcessLookupError):
            os.kill(pids[0], 0)


class StandIn(Display):
    """A display whose client and watcher are the stand-ins above; misses:
    the flashes its watcher does not see."""
    key = "stand-in"

    def __init__(self, scratch, misses=(), stamped=False):
        super().__init__(scratch, os.environ)
        self.misses, self.stamped = misses, stamped
        self.flash = os.path.join(scratch, "client")
        with open(self.flash, "w") as file:
            file.write(f"#!{PYTHON}\n" + textwrap.dedent(CLIENT))
        os.chmod(self.flash, 0o755)

    def shown(self, proc):
        return Window(0, 0, 16, 16)

    def watch(self, window, env, seconds, count=1, due=None):
        if self.stamped:
            late = calibration.told_late(count - calibration.LATE)
            return StreamWatcher([PYTHON, "-c", STAMPED_WATCHER, str(count), *map(str, late)],
                                 env, (), "the stand-in cast", window, due=due, stamped=True)
        return reader.Watcher([PYTHON, "-c", WATCHER, str(count), *map(str, self.misses)],
                              env, "the stand-in watcher", window, due=due)


class CalibrationTest(unittest.TestCase):
    """The calibration loop, as many flashes as it is asked for, the late
    ones among them, each paired with the sighting that follows it."""

    def calibrated(self, flashes, misses=(), stamped=False):
        scratch = tempfile.mkdtemp(prefix="powers-calibration-")
        self.addCleanup(os.system, f"rm -rf {scratch}")
        return calibration.calibrate(StandIn(scratch, misses, stamped), scratch, flashes=flashes)

    def test_flashes_asked_for(self):
        # By the frames' stamps, a flash told of late is timed by the end
        # of the look that saw it: its stamp is before the word.
        for flashes, stamped in ((3, False), (12, False), (12, True)):
            with self.subTest(flashes=flashes, stamped=stamped):
                delays, found = self.calibrated(flashes, stamped=stamped)
                self.assertNotIn("failed", found)
                self.assertEqual((len(delays), found["flashes"], found["bar"]),
                                 (flashes, flashes, calibration.bar(flashes)))
                self.assertEqual((found["seen"], found["looks"]),
                                 (flashes + calibration.LATE, [1, flashes + calibration.LATE]))
                self.assertEqual(len(found["shown_before"]), calibration.LATE)
                # After its commit, or for one told of late its word, not
                # its commit 200 ms before: by a millisecond and the time it
                # takes to say so.
                for delay in delays + found["shown_before"]:
                    self.assertTrue(0.9 < delay < 150, (delays, found["shown_before"]))

    def test_flashes_missed(self):
        # The first flash, and the first told of late (the fifth), missed:
        # each left out, neither taken for the other.
        delays, found = self.calibrated(calibration.FLASHES, misses=(0, 4))
        self.assertEqual((len(delays), len(found["shown_before"]), found["seen"]),
                         (calibration.FLASHES - 1, calibration.LATE - 1,
                          calibration.FLASHES + calibration.LATE - 2))


if __name__ == "__main__":
    unittest.main()
