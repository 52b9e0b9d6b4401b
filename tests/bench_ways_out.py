#!/usr/bin/python3
"""The terminal benchmark's ways out, each taken by the real code: a sitting
whose end raises still ends the rest, ends what it left and keeps its data;
KWin's route leaves no .desktop file, whether its file went already or a
signal comes while it waits for KWin's index; --timeout takes a positive
number of seconds, and the watchers honour its fraction; watch_delay.py
says in a line that no flash was kept; and a terminal left out is named
with one short reason, its details in the data. Runs no terminal:

    /usr/bin/python3 tests/bench_ways_out.py [-v]"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

TESTS = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(TESTS, "..", "bench")
sys.path.insert(0, BENCH)

import common  # noqa: E402
from displays import kwin  # noqa: E402
from displays.processes import MARK, Failed, watcher_seconds  # noqa: E402
from timing import bench  # noqa: E402

PYTHON = "/usr/bin/python3"


def need(test, tool, package):
    """The path of a command, or the test left out for want of it (failed under CI=true)."""
    path = shutil.which(tool)
    if path:
        return path
    why = f"{tool} is missing: install the package {package}"
    if os.environ.get("CI") == "true":
        test.fail(why)
    test.skipTest(why)


def arguments(**changes):
    """bench/terminals.py's arguments, as its parser gives them."""
    return argparse.Namespace(**dict(session=False, neutral=False, runs=1, timeout=60.0,
                                     seed=1, powers=common.POWERS), **changes)


class EndsTest(unittest.TestCase):
    def test_an_end_that_raises(self):
        # The sitting's ends in turn: one raises; the others, the holding's
        # end and the data must follow, and the sitting is not complete.
        called, left = [], []

        def sitting(args, chosen, missing, scratch, ends, found):
            proc = subprocess.Popen(["sleep", "60"], env=dict(os.environ, **{MARK: scratch}))
            left.append(proc)
            self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
            ends.append(lambda: called.append("first"))
            ends.append(lambda: os.remove(os.path.join(scratch, "gone already")))
            ends.append(lambda: called.append("last"))
            found.update(powers=common.POWERS, chosen=[], pixels={}, dropped={}, runs={},
                         displays={}, seed=1)

        real, bench.sitting = bench.sitting, sitting
        self.addCleanup(setattr, bench, "sitting", real)
        said = tempfile.TemporaryFile(mode="w+")
        real_err, sys.stderr = sys.stderr, said
        try:
            data, complete = bench.measure(arguments(), [])
        finally:
            sys.stderr = real_err
        said.seek(0)
        self.assertEqual(called, ["last", "first"])
        self.assertEqual(left[0].wait(5), -signal.SIGKILL)
        self.assertFalse(complete)
        self.assertEqual(len(data["ends_failed"]), 1)
        self.assertIn("gone already", data["ends_failed"][0])
        self.assertIn("gone already", said.read())


class KWinFileTest(unittest.TestCase):
    """The .desktop file KWin's route puts in a home with no applications
    folder yet: the file and the folders made for it go, however it ends."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="powers-ways-out-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.home])
        self.folder = os.path.join(self.home, ".local", "share", "applications")

    def left(self):
        return [os.path.relpath(os.path.join(top, name), self.home)
                for top, folders, files in os.walk(self.home) for name in folders + files]

    def test_closed_after_its_file_went(self):
        # Someone removed the file, then put one of theirs in the folder.
        route = kwin.KWin("/bin/true", "Virtual-1", {"HOME": self.home})
        os.remove(route.file)
        route.close()
        self.assertEqual(self.left(), [])
        route = kwin.KWin("/bin/true", "Virtual-1", {"HOME": self.home})
        with open(os.path.join(self.folder, "theirs.desktop"), "w"):
            pass
        route.close()
        route.close()
        self.assertEqual(sorted(self.left()), [".local", ".local/share",
                                               ".local/share/applications",
                                               ".local/share/applications/theirs.desktop"])

    def test_signal_while_it_waits(self):
        # As bench/terminals.py takes them, and Python's own SIGINT.
        for number, handler in ((signal.SIGINT, True), (signal.SIGTERM, True),
                                (signal.SIGHUP, True), (signal.SIGINT, False)):
            with self.subTest(signal=number.name, handler=handler):
                subprocess.run(["rm", "-rf", os.path.join(self.home, ".local")], check=True)
                code = textwrap.dedent(f"""
                    import signal, sys
                    sys.path.insert(0, {BENCH!r})
                    from displays import screencast, processes
                    for number in processes.SIGNALS if {handler} else ():
                        signal.signal(number, processes.interrupt)
                    # Python's own, also where SIGINT came ignored.
                    signal.signal(signal.SIGINT, processes.interrupt if {handler} else
                                  signal.default_int_handler)
                    screencast.route("kwin_wayland", {{"HOME": {self.home!r}}}, "/bin/true",
                                     "Virtual-1", print)
                    """)
                proc = subprocess.Popen([PYTHON, "-c", code], stderr=subprocess.PIPE)
                self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
                deadline = time.monotonic() + 10
                while not os.path.exists(os.path.join(self.folder, kwin.DESKTOP_FILE)):
                    self.assertLess(time.monotonic(), deadline, "the file never came")
                    time.sleep(0.01)
                proc.send_signal(number)
                _, err = proc.communicate(timeout=10)
                self.assertIn(b"Interrupt", err)
                self.assertEqual(self.left(), [], err.decode())


class TimeoutTest(unittest.TestCase):
    def test_refused(self):
        # Refused as an argument, before anything is built or run.
        for given in ("0", "-1", "nan", "inf", "soon"):
            with self.subTest(timeout=given):
                done = subprocess.run([PYTHON, os.path.join(BENCH, "terminals.py"),
                                       "--timeout", given, "--only", "no-such-terminal"],
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertIn("--timeout", done.stderr)
                self.assertNotIn("no terminal named", done.stderr)

    @staticmethod
    def built(test):
        common.build()
        return need(test, "Xvfb", "xvfb")

    def test_watcher_honours_its_fraction(self):
        # The X watcher, never armed, ends at its limit: half a second.
        xvfb = self.built(self)
        server = subprocess.Popen([xvfb, "-displayfd", "1", "-nolisten", "tcp"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (server.kill(), server.wait()))
        display = ":" + server.stdout.readline().strip()
        for seconds in (0.5, 1.25):
            with self.subTest(seconds=seconds):
                began = time.monotonic()
                watcher = subprocess.Popen([common.WATCH_X, "0", "0", "16", "16",
                                            watcher_seconds(seconds)],
                                           env=dict(os.environ, DISPLAY=display),
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True)
                # Its standard input open, as a run's FIFO is, with no word.
                watcher.wait(10)
                took = time.monotonic() - began
                out, err = watcher.communicate()
                self.assertEqual((watcher.returncode, out), (1, "clear\n"), err)
                self.assertGreater(took, seconds)
                self.assertLess(took, seconds + 1)

    def test_screen_cast_watcher_takes_a_fraction(self):
        # Refused for its seconds before it looks for a stream, or not.
        self.built(self)
        for given, refused in (("0.5", False), ("0", True), ("-1", True), ("1x", True)):
            with self.subTest(seconds=given):
                done = subprocess.run([common.WATCH_PIPEWIRE, "1", "0", "0", "0", "0", given],
                                      env={"XDG_RUNTIME_DIR": tempfile.gettempdir(),
                                           "PIPEWIRE_REMOTE": "powers-no-such-server"},
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=30)
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual("cannot be" in done.stderr, refused, done.stderr)


class WatchDelayTest(unittest.TestCase):
    def test_no_flash_kept(self):
        # Flashes seen, none after its commit, or the calibration failed:
        # a line, status 1.
        for found, said in (({"flashes": 2, "seen": 2}, "no flash was kept: of 2 flashes, 2 "
                             "seen, none after its commit"),
                            ({"flashes": 2, "failed": "the screen cast watcher failed: gone"},
                             "the screen cast watcher failed: gone")):
            with self.subTest(said):
                code = textwrap.dedent(f"""
                    import sys
                    sys.path.insert(0, {BENCH!r})
                    sys.argv = ["watch_delay.py", "--flashes", "2"]
                    import watch_delay

                    watch_delay.measured = lambda *args: ([], {found!r}, {{}})
                    watch_delay.main()
                    """)
                done = subprocess.run([PYTHON, "-c", code], capture_output=True, text=True,
                                      timeout=30, env=dict(os.environ, WAYLAND_DISPLAY=""))
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(done.stderr, f"watch_delay.py: {said}\n")


class LeftOutTest(unittest.TestCase):
    def test_one_short_reason(self):
        # A display that cannot serve and a screen cast that gives no stream:
        # the line names the cast's reason alone, the data has the rest.
        from displays import session_cast
        plain = session_cast.Unavailable(
            "kwin_wayland 5.27.5: it offers no capture protocol to clients",
            "neither wlr-screencopy nor ext-image-copy-capture-v1")

        class Display:
            def __init__(self, *args):
                raise plain

        class Cast:
            def __init__(self, *args):
                raise Failed("KWin's zkde_screencast_unstable_v1 gives no stream: the stream "
                             "sent no frame of the screen in 10 s",
                             "KWin 5.27 sends an output's frames only where it draws on a GPU")

        env = dict(os.environ, WAYLAND_DISPLAY="wayland-1", DISPLAY=":0")
        real = os.environ.copy()
        os.environ.update(env)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(real)))
        maker = session_cast.through(Display, Cast, ("WAYLAND_DISPLAY",), "scratch", {}, True,
                                     None)
        with self.assertRaises(Failed) as caught:
            maker()
        self.assertEqual(str(caught.exception), "KWin's zkde_screencast_unstable_v1 gives no "
                         "stream: the stream sent no frame of the screen in 10 s")
        self.assertEqual(caught.exception.details,
                         "kwin_wayland 5.27.5: it offers no capture protocol to clients: "
                         "neither wlr-screencopy nor ext-image-copy-capture-v1; KWin 5.27 sends "
                         "an output's frames only where it draws on a GPU")


if __name__ == "__main__":
    unittest.main()
