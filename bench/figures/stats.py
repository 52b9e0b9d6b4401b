"""The statistics of a run: each stage's median with a distribution-free
interval, each terminal's ratio to the floor, and the groups that the
intervals and the watchers' delays allow."""

import json
import math
import statistics
import sys

from catalogue import BARE, STAGES
from common import FORMAT

LEVEL = 0.95


def load(path):
    with open(path) as file:
        data = json.load(file)
    if data.get("format") != FORMAT:
        sys.exit(f"report.py: {path} was written by an older bench/terminals.py: "
                 "run it again for data of this kind")
    return data


def ms(seconds):
    return f"{1000 * seconds:.0f}"


def counted(terminal):
    """The runs that count: all but the warm-up."""
    return [run for run in terminal["runs"] if run["round"] > 0]


def interval(found):
    """The order statistics around the median that hold it with LEVEL or more,
    the narrowest such pair; None where even min to max holds it with less."""
    n, best = len(found), None
    for j in range(1, n // 2 + 1):
        below = sum(math.comb(n, i) for i in range(j)) / 2 ** n
        if 1 - 2 * below < LEVEL:
            break
        best = (found[j - 1], found[n - j])
    return best


class Figure:
    """A median, its interval, and how many of how many runs gave a value."""

    def __init__(self, found, of, missing="—"):
        found = sorted(found)
        self.n, self.of, self.missing = len(found), of, missing
        self.median = statistics.median(found) if found else None
        self.interval = interval(found)
        self.low, self.high = self.interval or (None, None)
        self.min, self.max = (found[0], found[-1]) if found else (None, None)

    def cell(self, shown=ms):
        if self.median is None:
            return self.missing
        text = shown(self.median)
        if self.interval:
            text += f" [{shown(self.low)}–{shown(self.high)}]"
        if self.n < self.of:
            text += f", {self.n} of {self.of} runs"
        return text


def stage_figure(runs, stage):
    return Figure([run[stage] for run in runs if run[stage] is not None], len(runs),
                  "not seen" if stage == "drawn" else "no reply")


def ratio(value):
    return f"{value:.2f}"


def ratios(terminal, bare):
    """The terminal's drawn over the bare pseudo-terminal's in the same round,
    a Figure over the rounds: the floor moves with the machine, the ratio less."""
    floor = {run["round"]: run["drawn"] for run in counted(bare) if run["drawn"]}
    found = [run["drawn"] / floor[run["round"]] for run in counted(terminal)
             if run["drawn"] is not None and run["round"] in floor]
    return Figure(found, len(counted(terminal)))


def figures(data):
    """Each terminal's figures by stage and its ratio to the floor, the
    terminals sorted by the median drawn."""
    bare = next((t for t in data["terminals"] if t["key"] == BARE), None)
    shown = []
    for terminal in data["terminals"]:
        found = {stage: stage_figure(counted(terminal), stage) for stage in STAGES}
        if terminal is bare:
            found["ratio"] = Figure([1.0], 1)  # the floor itself
        else:
            found["ratio"] = ratios(terminal, bare) if bare else Figure([], 0)
        shown.append((terminal, found))
    return sorted(shown, key=lambda pair: (pair[1]["drawn"].median is None,
                                           pair[1]["drawn"].median or pair[1]["parsed"].median
                                           or 0))


def calibrated(facts):
    """Whether a display's watcher saw enough of its calibration's flashes to
    be allowed for: a bar the calibration states (data from before it had
    one: any delays at all)."""
    bar = (facts.get("calibration") or {}).get("bar", 1)
    return len(facts.get("delays") or []) >= bar


def delay(data, terminal):
    """The median delay of the watcher that timed the terminal, in seconds:
    what its watcher adds to a run's drawn at the median; 0 where nothing
    watches it, None where its watcher is uncalibrated."""
    facts = data["displays"].get(terminal["display"]) or {}
    if "calibration" not in facts and not facts.get("delays"):
        return 0
    if not calibrated(facts):
        return None
    return statistics.median(facts["delays"]) / 1000


def groups(data, shown):
    """Letters by terminal: two share one when what they drew could have come
    at the same moment: their intervals of the median drawn, each moved back
    by the median delay of the watcher that saw it, overlap. A watcher's
    jitter about its median is in each run's drawn already, so in the
    intervals too: it is not counted again. Each letter is a largest set of
    such intervals that all overlap. A terminal whose watcher is
    uncalibrated gets none."""
    spans = {}
    for t, f in shown:
        moved = delay(data, t)
        if f["drawn"].interval and moved is not None:
            spans[t["key"]] = (f["drawn"].low - moved, f["drawn"].high - moved)
    cliques = []
    for left, _ in sorted(spans.values()):
        clique = {key for key, (low, high) in spans.items() if low <= left <= high}
        if not any(clique <= other for other in cliques):
            cliques = [other for other in cliques if not other < clique] + [clique]
    letters = {key: "" for key in spans}
    for number, clique in enumerate(cliques):
        for key in clique:
            letters[key] += chr(ord("a") + number) if number < 26 else "?"
    return letters


def floor(shown):
    for terminal, found in shown:
        if terminal["key"] == BARE:
            return found["drawn"].median
    return None
