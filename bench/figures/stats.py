"""The statistics of a run, made in one place: each run's drawn with its
watcher's delay taken off, each stage's median with a distribution-free
interval, each terminal's ratio to the floor, its trend over the rounds,
the groups that the intervals allow, and how often each terminal came
just after each other. Everything bench/report.py shows is made from what
figures() gives."""

import json
import math
import statistics
import sys

from catalogue import BARE, STAGES
from common import FORMAT

LEVEL = 0.95
Z = 1.959964  # the normal quantile of LEVEL, two-sided
# A trend is named where it is sure and would move the median by more than
# its interval is wide between the first round and the last.
TREND_STAGES = ("parsed", "drawn", "ratio")


def load(path):
    try:
        with open(path) as file:
            data = json.load(file)
    except OSError as error:
        sys.exit(f"report.py: {path}: {error.strerror}")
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


def calibrated(facts):
    """Whether a display's watcher saw enough of its calibration's flashes to
    be allowed for: a bar the calibration states (data from before it had
    one: any delays at all)."""
    bar = (facts.get("calibration") or {}).get("bar", 1)
    return len(facts.get("delays") or []) >= bar


def taken_off(data, terminal):
    """What is taken off each drawn of the terminal, in seconds: the median
    delay of its watcher's calibration, what the watcher adds to a run's
    drawn at the median; 0 where nothing watches it (the floor); None where
    its watcher is uncalibrated, and its drawn is given as seen."""
    facts = data["displays"].get(terminal["display"]) or {}
    if "calibration" not in facts and not facts.get("delays"):
        return 0
    if not calibrated(facts):
        return None
    return statistics.median(facts["delays"]) / 1000


def values(terminal, stage, off=0):
    """Each counted run's value of the stage, by round, where it gave one;
    drawn with off taken off."""
    return {run["round"]: run[stage] - (off if stage == "drawn" else 0)
            for run in counted(terminal) if run.get(stage) is not None}


def ratio(value):
    return f"{value:.2f}"


def ratios(drawn, floor):
    """The terminal's drawn over the floor's in the same round, by round:
    the floor moves with the machine, the ratio less."""
    return {r: value / floor[r] for r, value in drawn.items() if floor.get(r)}


class Trend:
    """How a stage moved over the rounds: the Theil-Sen slope (the median of
    the slopes between every two runs), its interval from Kendall's tau at
    LEVEL, and what it comes to between the first round and the last. Sure
    where its interval leaves out 0; beyond where it is sure and comes to
    more than the width of the median's interval."""

    def __init__(self, by_round, median):
        rounds = sorted(by_round)
        self.n = len(rounds)
        slopes = sorted((by_round[b] - by_round[a]) / (b - a)
                        for i, a in enumerate(rounds) for b in rounds[i + 1:])
        self.slope = statistics.median(slopes) if slopes else None
        self.first, self.last = (rounds[0], rounds[-1]) if rounds else (None, None)
        self.span = self.last - self.first if rounds else 0
        self.low = self.high = None
        if self.n >= 3:
            n = self.n
            spread = Z * math.sqrt(n * (n - 1) * (2 * n + 5) / 18)
            lower, upper = round((len(slopes) - spread) / 2), round((len(slopes) + spread) / 2)
            if lower >= 1 and upper < len(slopes):
                self.low, self.high = slopes[lower - 1], slopes[upper]
        self.sure = self.low is not None and (self.low > 0 or self.high < 0)
        self.change = self.slope * self.span if self.slope is not None else None
        width = median.high - median.low if median.interval else None
        self.beyond = self.sure and width is not None and abs(self.change) > width

    def kept(self, scale=1000):
        """What the data keeps of it: per round and over the sitting, in ms
        (scale 1 for a ratio)."""
        def r(v):
            return None if v is None else round(v * scale, 4)
        return {"per_round": r(self.slope), "low": r(self.low), "high": r(self.high),
                "over_the_rounds": r(self.change), "sure": self.sure, "beyond": self.beyond}


def terminal_figures(terminal, off, floor):
    """A terminal's figures: each stage's, its ratio to the floor (drawn by
    round, None for the floor itself), what was taken off its drawn, and
    its trends."""
    of = len(counted(terminal))
    by_stage = {stage: values(terminal, stage, off or 0) for stage in STAGES}
    found = {stage: Figure(by_stage[stage].values(), of,
                           "not seen" if stage == "drawn" else "no reply")
             for stage in STAGES}
    if floor is None:
        found["ratio"] = Figure([1.0], 1)  # the floor itself
        by_stage["ratio"] = {}
    else:
        by_stage["ratio"] = ratios(by_stage["drawn"], floor)
        found["ratio"] = Figure(by_stage["ratio"].values(), of)
    found["off"] = off
    found["values"] = by_stage
    warm = [run for run in terminal["runs"] if run["round"] == 0 and run.get("drawn") is not None]
    found["warm"] = warm[0]["drawn"] - (off or 0) if warm else None
    found["trend"] = {stage: Trend(by_stage[stage], found[stage])
                      for stage in TREND_STAGES if by_stage[stage]}
    return found


def figures(data):
    """Each terminal's figures by stage, its ratio to the floor, what was
    taken off its drawn and its trends, the terminals sorted by the median
    drawn. Every drawn here has its watcher's delay taken off; the data
    keeps the drawn as seen."""
    bare = next((t for t in data["terminals"] if t["key"] == BARE), None)
    floor = values(bare, "drawn") if bare else {}
    shown = [(t, terminal_figures(t, taken_off(data, t), None if t is bare else floor))
             for t in data["terminals"]]
    return sorted(shown, key=lambda pair: (pair[1]["drawn"].median is None,
                                           pair[1]["drawn"].median or pair[1]["parsed"].median
                                           or 0))


def groups(shown):
    """Letters by terminal: two share one when what they drew could have come
    at the same moment: their intervals of the median drawn, each with its
    watcher's median delay taken off, overlap. A watcher's jitter about its
    median is in each run's drawn already, so in the intervals too: it is
    not counted again. Each letter is a largest set of such intervals that
    all overlap. A terminal whose watcher is uncalibrated gets none."""
    spans = {t["key"]: (f["drawn"].low, f["drawn"].high) for t, f in shown
             if f["drawn"].interval and f["off"] is not None}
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


def follows(data):
    """How many times each terminal's counted run came just after each
    other's, by (before, after), over every ordered pair of the terminals
    that ran: 0 for a pair that never did."""
    keys = [t["key"] for t in data["terminals"] if counted(t)]
    found = {(a, b): 0 for a in keys for b in keys if a != b}
    for t in data["terminals"]:
        for run in counted(t):
            pair = (run.get("after"), t["key"])
            if pair in found:
                found[pair] += 1
    return found


def runs_counted(data):
    """The counted runs each terminal had, from the fewest to the most."""
    found = [len(counted(t)) for t in data["terminals"]]
    return (min(found), max(found)) if found else (0, 0)
