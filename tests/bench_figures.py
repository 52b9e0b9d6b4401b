#!/usr/bin/python3
"""The terminal benchmark's figures on their own, from small tables of runs:
the interval, the watcher's delay taken off, the ratio, the groups, the
trend over the rounds, the rounds' balance, the table's heading, and
--compare's verdicts; and the monitor, and the rectangle in it, that a
screen cast watcher takes for a window. Runs no terminal:

    /usr/bin/python3 tests/bench_figures.py [-v]"""

import contextlib
import copy
import io
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))

from common import FORMAT, METHOD  # noqa: E402
from displays.base import Window  # noqa: E402
from displays.monitors import holding, mutter_layout  # noqa: E402
from figures import claims, compare, stats, tables  # noqa: E402
from timing.order import orders  # noqa: E402

MACHINE = {"processor": "AMD EPYC", "cpuid": "AuthenticAMD family 26 model 2 stepping 1",
           "virtual": "a KVM guest", "cores": 4, "architecture": "x86_64",
           "system": "Debian GNU/Linux 12 (bookworm)", "debian": "12.11", "kernel": "6.1.0",
           "libc": "glibc 2.36"}
X = {"title": "headless X", "server": "Xvfb", "version": "21.1.7", "screen": "1280x1024x24",
     "dpi": 96, "outputs": [{"output": "screen", "mode": "1280x1024", "refresh": None}],
     "renderer": "llvmpipe", "mesa": "22.3.6", "compositing": None, "window_manager": False,
     "watcher": "MIT-SHM reads", "backend": "xvfb", "neutral": True,
     "calibration": {"flashes": 4, "bar": 3}}


def terminal(key, drawn, display="x", parsed=None, warm=None):
    """A terminal whose counted runs drew at these ms, one a round from 1."""
    runs = [{"round": 0, "reported": 0.01, "parsed": 0.01, "outside": 0.002, "cells": "80x24",
             "drawn": None if warm is None else warm / 1000, "after": None}]
    for number, ms in enumerate(drawn, 1):
        runs.append({"round": number, "reported": ms / 1000 * 0.9,
                     "parsed": (parsed[number - 1] if parsed else ms * 0.95) / 1000,
                     "drawn": None if ms is None else ms / 1000, "after": None,
                     "outside": 0.002, "cells": "80x24"})
    return {"key": key, "title": key, "display": display, "version": "1", "window": None,
            "engine": None, "runs": runs}


def sitting(terminals, delays=(2.0, 2.0, 2.0, 4.0), **changes):
    """The data of a sitting of those terminals, the X watcher's delays in ms."""
    data = {"format": FORMAT, "method": METHOD, "date": "2026-12-27T00:00:00+00:00",
            "minutes": 1, "runs": max(len(counted) for counted in
                                      (stats.counted(t) for t in terminals)),
            "seed": 1, "incomplete": None, "machine": dict(MACHINE),
            "load": {"start": [0.2, 0.2, 0.2], "end": [0.3, 0.3, 0.3]},
            "settings": {"geometry": "80x24", "font": "DejaVu Sans Mono 10 pt"},
            "displays": {"x": dict(X, delays=list(delays)), "bare": {"title": "bare", "neutral": True}},
            "terminals": terminals, "left_out": []}
    data.update(changes)
    return data


FLOOR = [30, 31, 29, 30, 32, 30, 31, 29, 30, 30]


def floor(values=FLOOR):
    return terminal("bare", values, display="bare")


class IntervalTest(unittest.TestCase):
    def test_order_statistics(self):
        # With n runs, the pair of order statistics that holds the median at 95%.
        for n, pair in ((5, None), (6, (1, 6)), (10, (2, 9)), (20, (6, 15)), (12, (3, 10))):
            with self.subTest(n=n):
                self.assertEqual(stats.interval(list(range(1, n + 1))), pair)


class TakenOffTest(unittest.TestCase):
    """The watcher's median delay comes off every drawn, once, and off
    nothing else; the floor, which no watcher sees, keeps its own."""

    def test_drawn_and_ratio(self):
        data = sitting([floor(), terminal("a", [40] * 10, warm=50)])
        shown = dict((t["key"], f) for t, f in stats.figures(data))
        self.assertAlmostEqual(shown["a"]["off"], 0.002)
        self.assertAlmostEqual(shown["a"]["drawn"].median, 0.038)
        self.assertAlmostEqual(shown["a"]["parsed"].median, 0.038)  # 40 * 0.95, untouched
        self.assertAlmostEqual(shown["a"]["warm"], 0.048)
        self.assertAlmostEqual(shown["bare"]["drawn"].median, 0.030)
        self.assertAlmostEqual(shown["a"]["ratio"].median, 38 / 30)
        # The data keeps the drawn as seen.
        self.assertEqual(data["terminals"][1]["runs"][1]["drawn"], 0.040)

    def test_every_figure_uses_it(self):
        data = sitting([floor(), terminal("a", [40] * 10, warm=50)])
        full = "\n".join(tables.made(data, "full"))
        self.assertIn("| a | 1 | 10 | 36 [36–36] | 38 [38–38] | 38 [38–38] |", full)
        self.assertIn("| b | 1.27 [1.23–1.31] |", full)
        self.assertIn("The warm-up runs, not counted, drawn in ms: a 48", full)
        self.assertIn("That median is taken off each drawn of its terminals", full)
        with_claim = "a shares with b<!-- data: ratios a 1.26 1.28 -->"
        self.assertEqual(claims.unsupported(with_claim, data), [])

    def test_uncalibrated_watcher(self):
        # Fewer delays than the bar: the drawn as seen, and no letter.
        data = sitting([floor(), terminal("a", [40] * 10)], delays=(2.0, 2.0))
        shown = stats.figures(data)
        found = dict((t["key"], f) for t, f in shown)
        self.assertIsNone(found["a"]["off"])
        self.assertAlmostEqual(found["a"]["drawn"].median, 0.040)
        self.assertNotIn("a", stats.groups(shown))
        said = " ".join(" ".join(tables.made(data, "full")).split())
        self.assertIn("nothing is taken off its terminals' drawn, which is given as seen", said)


class GroupsTest(unittest.TestCase):
    def test_letters(self):
        # Each a set of intervals that all overlap: a with b, b with c, not a with c.
        data = sitting([terminal("a", [30 + d for d in range(10)]),
                        terminal("b", [36 + d for d in range(10)]),
                        terminal("c", [42 + d for d in range(10)]),
                        terminal("d", [90 + d for d in range(10)])])
        self.assertEqual(stats.groups(stats.figures(data)), {"a": "a", "b": "ab", "c": "b", "d": "c"})

    def test_delay_moves_one_display_alone(self):
        # The same drawn on the floor and on X: apart until the X watcher's
        # 2 ms are taken off, one letter after.
        bare = floor([30 + d for d in range(10)])
        late = terminal("a", [42 + d for d in range(10)])
        for delays, apart in (((0.1,) * 4, True), ((12.0,) * 4, False)):
            with self.subTest(delays=delays):
                letters = stats.groups(stats.figures(sitting([bare, late], delays=delays)))
                self.assertEqual(not set(letters["a"]) & set(letters["bare"]), apart)


class TrendTest(unittest.TestCase):
    def test_trend(self):
        noise = [0, 1, -1, 0.5, -0.5, 1, 0, -1, 0.5, 0, -0.5, 1, 0, -1, 0.5, 0, 1, -1, 0, 0.5]
        cases = (("rising", [30 + 0.5 * r + n for r, n in enumerate(noise)], True, True),
                 ("flat", [30 + n for n in noise], False, False),
                 ("rising less than it varies", [30 + (r * 11) % 5 for r in range(20)], False,
                  False),
                 ("sure, within its interval", [30 + 0.1 * r + 4 * (r % 2) for r in range(20)],
                  True, False))
        for name, drawn, sure, beyond in cases:
            with self.subTest(name):
                data = sitting([floor(FLOOR * 2), terminal("a", drawn)])
                found = dict((t["key"], f) for t, f in stats.figures(data))["a"]
                trend = found["trend"]["drawn"]
                self.assertEqual((trend.sure, trend.beyond), (sure, beyond))
                said = "\n".join(tables.made(data, "full"))
                self.assertEqual("- a: " in said and "Moved over the rounds" in said, beyond)
        data = sitting([floor(FLOOR * 2), terminal("a", cases[0][1])])
        self.assertAlmostEqual(stats.figures(data)[1][1]["trend"]["drawn"].slope, 0.0005, places=4)


class BalanceTest(unittest.TestCase):
    def test_orders(self):
        # Each terminal once a round; each ordered pair next to each other
        # about as often as each other over the counted rounds and the turns
        # between them (a shuffle: 0 to 6 times for 16 terminals in 20
        # rounds), every pair at least once where the rounds hold a whole
        # balanced square.
        for n, count in ((2, 20), (3, 12), (4, 12), (5, 20), (15, 20), (16, 20), (16, 12)):
            with self.subTest(n=n, count=count):
                found = orders(list(range(n)), count, 4253288941)
                self.assertEqual(len(found), count + 1)
                self.assertTrue(all(sorted(row) == list(range(n)) for row in found))
                self.assertEqual(found, orders(list(range(n)), count, 4253288941))
                runs = {k: [{"round": 0, "after": None}] for k in range(n)}
                before = found[0][-1]
                for number, row in enumerate(found[1:], 1):
                    for key in row:
                        runs[key].append({"round": number, "after": before})
                        before = key
                data = {"terminals": [{"key": k, "runs": r} for k, r in runs.items()]}
                counts = list(stats.follows(data).values())
                self.assertLessEqual(max(counts) - min(counts), 3, counts)
                if count >= n * (1 + n % 2):
                    self.assertGreaterEqual(min(counts), 1)


class HeadingTest(unittest.TestCase):
    def test_runs_counted(self):
        # An interrupted sitting says the runs it counted, not those asked.
        for drawn, said in (([40, 41], "the median of 2 runs (fewer than 6"),
                            ([40] * 10, "the median of 10 runs and")):
            with self.subTest(runs=len(drawn)):
                data = sitting([floor(FLOOR[:len(drawn)]), terminal("a", drawn)], runs=20)
                text = " ".join(tables.taken(data).split())
                self.assertIn(said, text)

    def test_method(self):
        # Data of another method, or of none kept (method 1), names it in
        # both headings, by its number and by what it meant.
        for name, kept, named in (("this method", METHOD, False), ("method 1", 1, True),
                                  ("none kept", None, True)):
            with self.subTest(name):
                data = sitting([floor(), terminal("a", [40] * 10)], method=kept)
                if kept is None:
                    del data["method"]
                for short in (False, True):
                    text = " ".join(tables.taken(data, short=short).split())
                    self.assertEqual("Taken by the benchmark's method 1 (the calibration's "
                                     "watcher armed as each flash's burst began" in text, named)
                    self.assertEqual(f"not by its method {METHOD} (" in text, named)

    def test_no_floor(self):
        data = sitting([terminal("a", [40] * 10)])
        "\n".join(tables.made(data, "full"))
        said = claims.unsupported("a is 1.3 times the floor<!-- data: ratios a 1.2 1.4 -->", data)
        self.assertEqual(len(said), 1)
        self.assertIn("no floor in the data", said[0])


def compared(old, new):
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for name, data in (("old", old), ("new", new)):
            paths.append(os.path.join(folder, f"{name}.json"))
            with open(paths[-1], "w") as file:
                json.dump(data, file)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            compare.compare(*paths)
    return out.getvalue()


class CompareTest(unittest.TestCase):
    """What --compare judges a change on, and what it names before any verdict."""

    def rows(self, text):
        return {tuple(cells[:2]): cells[5] for cells in
                ([c.strip() for c in line.strip("|").split("|")] for line in text.splitlines()
                 if line.startswith("| a |"))}

    def test_verdicts(self):
        old = sitting([floor(), terminal("a", [60 + d for d in range(10)])])
        faster = sitting([floor(), terminal("a", [40 + d for d in range(10)])])
        loaded = copy.deepcopy(faster)
        loaded["load"] = {"start": [6.0, 6, 6], "end": [6.5, 6, 6]}
        older = copy.deepcopy(faster)
        del older["method"]
        other = copy.deepcopy(faster)
        other["machine"]["cpuid"] = "AuthenticAMD family 25 model 1 stepping 1"
        cases = (("the same", faster, None, "faster", "(faster)", "at the same load"),
                 ("loaded", loaded, "- The load:", "(faster at another load)", "faster",
                  "at another load: a change is judged on the ratio"),
                 ("older method", older, "- The method: 2 → 1", "(faster)", "(faster)",
                  "The methods differ: no change is judged."),
                 ("processor", other, "- The processor: cpuid", "(faster)", "faster",
                  "The machines differ"))
        for name, new, first, drawn, ratio, verdict in cases:
            with self.subTest(name):
                said = compared(old, new)
                rows = self.rows(said)
                self.assertEqual(rows[("a", "drawn")], drawn, said)
                self.assertEqual(rows[("a", "ratio to the floor")], ratio, said)
                self.assertIn(verdict, said)
                if first:
                    self.assertLess(said.index(first), said.index("| terminal |"), said)
                if new is loaded:
                    for (_, stage), cell in rows.items():
                        if stage != "ratio to the floor" and "faster" in cell:
                            self.assertIn("at another load", cell)

    def test_no_floor(self):
        old = sitting([terminal("a", [60] * 10)])
        self.assertIn("| a | drawn |", compared(old, sitting([terminal("a", [40] * 10)])))


def mutter_state(mode, *logical):
    """A reply of mutter's GetCurrentState: logical monitors of (x, y, scale,
    primary, connector, width, height)."""
    monitors = [((c, "v", "p", "s"), [("m", w, h, 60.0, 1.0, [1.0], {"is-current": True})], {})
                for _, _, _, _, c, w, h in logical]
    return (1, monitors, [(x, y, scale, 0, primary, [(c, "v", "p", "s")], {})
                          for x, y, scale, primary, c, _, _ in logical], {"layout-mode": mode})


class MonitorTest(unittest.TestCase):
    """The monitor that holds a window, and its rectangle in that monitor's frames."""

    def test_holding(self):
        two = mutter_layout(mutter_state(2, (0, 0, 1.0, True, "A", 1920, 1080),
                                         (1920, 0, 1.0, False, "B", 1280, 1024)))
        scaled = mutter_layout(mutter_state(1, (0, 0, 2.0, False, "A", 3840, 2160),
                                            (1920, 0, 1.0, True, "B", 1280, 1024)))
        cases = (("on the primary", two, Window(100, 50, 644, 412), "A", ["100", "50", "644", "412"]),
                 ("on the second", two, Window(2100, 150, 644, 412), "B", ["180", "150", "644", "412"]),
                 ("across two", two, Window(1700, 0, 644, 412), None, None),
                 ("the whole", two, Window(0, 0, 0, 0, whole=True), "A", ["0"] * 4),
                 ("no window: the primary", scaled, None, "B", ["0"] * 4),
                 ("scaled twice", scaled, Window(10, 20, 300, 200), "A", ["20", "40", "600", "400"]),
                 ("off every monitor", two, Window(5000, 0, 100, 100), None, None))
        for name, layout, window, connector, region in cases:
            with self.subTest(name):
                monitor, found = holding(layout, window)
                self.assertEqual(monitor.connector if monitor else None, connector)
                self.assertEqual(found, region)


if __name__ == "__main__":
    unittest.main()
