#!/usr/bin/python3
# Debian's own interpreter, not the first python3 on PATH: the chart needs
# matplotlib, and python3-matplotlib installs it for /usr/bin/python3 alone.
"""The terminal benchmark's tables and chart, made from the data of a run.

    bench/report.py [DATA] [--out DIR]   the table and chart into DIR
    bench/report.py --publish [DATA]     the tables in README.md and bench/README.md,
                                         and bench/terminals.png
    bench/report.py --check [DATA]       whether those tables are what DATA gives
    bench/report.py --compare OLD NEW    each terminal's stages in two runs

DATA is a file bench/terminals.py wrote, bench/terminals.json unless named.
Each median has a 95% interval from the runs' order statistics (distribution
free; none for fewer than 6 runs). Terminals whose intervals of the median
drawn overlap share a letter: they cannot be told apart at that level.
"""

import argparse
import difflib
import importlib.util
import json
import math
import os
import statistics
import sys
import textwrap

from catalogue import BARE, STAGES
from common import ROOT, described

DATA = os.path.join(ROOT, "bench", "terminals.json")
OUT = os.path.join(ROOT, "build", "bench", "terminals")
CHART = os.path.join(ROOT, "bench", "terminals.png")
LEVEL = 0.95
WIDTH = 78  # the Markdown's lines, as the READMEs' own
FAR = 3  # interquartile ranges past a quartile: a run far from the others
BEGIN = "<!-- made by bench/report.py from bench/terminals.json: {} -->"
END = "<!-- end of what bench/report.py made -->"
# The blocks --publish writes: which file, and what goes in.
PUBLISHED = {"headline": os.path.join(ROOT, "README.md"),
             "full": os.path.join(ROOT, "bench", "README.md")}


def load(path):
    with open(path) as file:
        return json.load(file)


def counted(terminal):
    """The runs that count: all but the warm-up."""
    return [run for run in terminal["runs"] if run["round"] > 0]


def values(runs, stage):
    return sorted(run[stage] for run in runs if run[stage] is not None)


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
    """One stage of one terminal: median, interval, and how many runs gave it."""

    def __init__(self, runs, stage):
        self.stage = stage
        found = values(runs, stage)
        self.n, self.of = len(found), len(runs)
        self.median = statistics.median(found) if found else None
        self.interval = interval(found)
        self.low, self.high = self.interval or (None, None)
        self.min, self.max = (found[0], found[-1]) if found else (None, None)

    def cell(self):
        if self.median is None:
            return "not seen" if self.stage == "drawn" else "no reply"
        text = ms(self.median)
        if self.interval:
            text += f" [{ms(self.low)}–{ms(self.high)}]"
        if self.n < self.of:
            text += f", {self.n} of {self.of} runs"
        return text


def ms(seconds):
    return f"{1000 * seconds:.0f}"


def figures(data):
    """Each terminal's figures by stage, the terminals sorted by the median drawn."""
    shown = [(t, {stage: Figure(counted(t), stage) for stage in STAGES})
             for t in data["terminals"]]
    return sorted(shown, key=lambda pair: (pair[1]["drawn"].median is None,
                                           pair[1]["drawn"].median or pair[1]["parsed"].median
                                           or 0))


def groups(shown):
    """Letters by terminal: two share one when their intervals of the median drawn
    overlap. Each letter is a largest set of intervals that all overlap."""
    spans = {t["key"]: (f["drawn"].low, f["drawn"].high) for t, f in shown
             if f["drawn"].interval}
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


def plural(count, noun):
    return f"{count} {noun}{'' if count == 1 else 's'}"


def taken(data, short=False):
    """What the data says of the machine and the run, in a paragraph."""
    x, wayland, load = data.get("x"), data.get("wayland"), data["load"]
    parts = [f"Taken on {data['date'][:10]} on {described(data['machine'])}"]
    if x and not short:
        gl = f", Mesa {x['mesa']}, {x['renderer']}" if x.get("mesa") else ""
        parts.append(f"X: Xvfb {x['server']} at {x['screen']} and {x['dpi']} dpi{gl}")
    if wayland and not short:
        parts.append(f"Wayland: sway {wayland['compositor']} on its {wayland['backend']} "
                     f"backend with the {wayland['renderer']} renderer, output {wayland['output']}")
    text = ("; ".join(parts) +
            f"; load average {load['start'][0]:.2f} when it began and {load['end'][0]:.2f} "
            f"when it ended, {data['minutes']:g} minutes later. ")
    median = f"the median of {plural(data['runs'], 'run')}" + (
        " and, in brackets, its 95% interval (order statistics)" if data["runs"] >= 6 else
        " (fewer than 6 runs give no 95% interval)")
    if short:
        text += f"Drawn in milliseconds: {median}. "
    else:
        text += (f"Each stage in milliseconds: {median}, after a warm-up run that is not "
                 "counted; sorted by the median drawn. ")
    text += ("Terminals that share a letter cannot be told apart: their intervals of the "
             "median drawn overlap.")
    return textwrap.fill(text, WIDTH, break_long_words=False, break_on_hyphens=False)


def table(shown, full=True):
    letters = groups(shown)
    lowest = floor(shown)
    if full:
        lines = ["| terminal | version | runs | reported, ms | parsed, ms | drawn, ms | group | "
                 "ratio to the floor |", "|---|---|---:|---:|---:|---:|:---:|---:|"]
    else:
        lines = ["| terminal | drawn, ms | group | ratio to the floor |", "|---|---:|:---:|---:|"]
    for terminal, found in shown:
        drawn = found["drawn"].median
        ratio = f"{drawn / lowest:.2f}" if lowest and drawn is not None else "—"
        letter = letters.get(terminal["key"]) or "—"
        if full:
            lines.append(f"| {terminal['title']} | {terminal['version']} | "
                         f"{len(counted(terminal))} | " +
                         " | ".join(found[stage].cell() for stage in STAGES) +
                         f" | {letter} | {ratio} |")
        else:
            lines.append(f"| {terminal['title']} | {found['drawn'].cell()} | {letter} | {ratio} |")
    return lines


def side_by_side(shown):
    """The same engine on X and on Wayland, one row above the other."""
    by_key = {t["key"]: (t, f) for t, f in shown}
    lines = []
    for terminal, _ in shown:
        other = terminal.get("engine")
        if terminal["display"] == "x" and other in by_key:
            for t, found in (by_key[terminal["key"]], by_key[other]):
                lines.append(f"| {t['title']} | {t['window']} | " +
                             " | ".join(found[stage].cell() for stage in STAGES) + " |")
    if not lines:
        return []
    return ["| terminal | window, pixels | reported, ms | parsed, ms | drawn, ms |",
            "|---|---:|---:|---:|---:|"] + lines


def remarks(data, shown):
    """Runs far from the others, the warm-up runs, the watchers and what was left
    out: paragraphs, a list's items a line each."""
    lines = []
    for terminal, found in shown:
        for stage in STAGES:
            runs = [run for run in counted(terminal) if run[stage] is not None]
            if len(runs) < 4:
                continue
            q1, _, q3 = statistics.quantiles([run[stage] for run in runs], n=4)
            near = [run[stage] for run in runs
                    if q1 - FAR * (q3 - q1) <= run[stage] <= q3 + FAR * (q3 - q1)]
            far = [run for run in runs if run[stage] not in near]
            if far:
                lines.append(f"- {terminal['title']}, {stage}: " +
                             ", ".join(f"{ms(run[stage])} ms in run {run['round']}"
                                       for run in far) +
                             f", where the others took {ms(min(near))} to {ms(max(near))}.")
    if lines:
        lines = ["\n".join([f"Runs far from the others ({FAR} interquartile ranges or more past "
                            "the quartiles), kept in the figures:", ""] + lines)]
    blind = [t["title"] for t, _ in shown if not t.get("draws", True)]
    if blind:
        lines.append(f"Not seen drawn: {', '.join(blind)}, whose window stayed black on the "
                     "screen the watcher looks at: there is no drawn stage to time.")
    warm = [(t["title"], run) for t, _ in shown for run in t["runs"]
            if run["round"] == 0 and run["drawn"] is not None]
    if warm:
        lines.append("The warm-up runs, not counted, drawn in ms: " +
                     ", ".join(f"{title} {ms(run['drawn'])}" for title, run in warm) + ".")
    windows = [f"{t['title']} {t['window']}" for t, _ in shown if t.get("window")]
    if windows:
        lines.append("The windows, in pixels: " + ", ".join(windows) + ".")
    outside = [(t, statistics.median(run["outside"] for run in counted(t))) for t, _ in shown
               if t["key"] in (BARE, "wine")]
    if outside:
        lines.append("Outside the reported time, from the wrapper starting powers to powers' "
                     "first clock reading and from its second to its end, the median run spent " +
                     "; ".join(f"{1000 * seconds:.1f} ms "
                               + ("on the bare pseudo-terminal" if t["key"] == BARE else
                                  "for the Windows build, Wine's start and end among it")
                               for t, seconds in outside) + ".")
    for display, looks in data.get("watchers", {}).items():
        if looks["looks"]:
            every = looks["looking"] / looks["looks"] / 1e6
            busy = looks["busy"] / looks["looks"] / 1e6
            lines.append(
                f"The X watcher looked every {every:.2f} ms, a look taking {busy:.2f} ms."
                if display == "x" else
                f"The Wayland watcher looked at a frame every {every:.2f} ms, each look ending "
                f"{busy:.2f} ms after the compositor presented its frame.")
    if data.get("left_out"):
        lines.append("Left out: " + "; ".join(data["left_out"]) + ".")
    return lines


def made(data, block):
    """A block of Markdown made from the data: "headline" or "full"."""
    shown = figures(data)
    if block == "headline":
        return [taken(data, short=True), ""] + table(shown, full=False)
    lines = [taken(data), ""] + table(shown)
    pairs = side_by_side(shown)
    if pairs:
        lines += ["", "The same engine on X and on Wayland:", ""] + pairs
    for paragraph in remarks(data, shown):
        items = paragraph.split("\n")
        lines.append("")
        lines += [textwrap.fill(item, WIDTH, subsequent_indent="  " if item[:2] == "- " else "",
                                break_long_words=False, break_on_hyphens=False)
                  for item in items]
    return lines


def chart(data, path):
    import matplotlib
    import matplotlib.ticker
    matplotlib.use("Agg")
    from matplotlib import pyplot

    shown = figures(data)
    letters = groups(shown)
    colours = {"reported": "tab:blue", "parsed": "tab:orange", "drawn": "tab:green"}
    markers = {"reported": "o", "parsed": "s", "drawn": "D"}
    meaning = {"reported": "reported: the time powers reports",
               "parsed": "parsed: the terminal has answered a query after the output",
               "drawn": "drawn: the end of the output is on the screen"}
    figure, axes = pyplot.subplots(figsize=(9, 1.6 + 0.42 * len(shown)))
    everything = []
    for offset, stage in zip((-0.22, 0, 0.22), STAGES):
        places, mid, below, above = [], [], [], []
        for place, (_, found) in enumerate(shown):
            f = found[stage]
            if f.median is None:
                continue
            places.append(place + offset)
            mid.append(1000 * f.median)
            low, high = f.interval or (f.median, f.median)
            below.append(1000 * (f.median - low))
            above.append(1000 * (high - f.median))
            everything += [1000 * low, 1000 * high]
        axes.errorbar(mid, places, xerr=[below, above], fmt=markers[stage], markersize=4,
                      color=colours[stage], elinewidth=1.6, capsize=2, label=meaning[stage])
    lowest = floor(shown)
    if lowest:
        axes.axvline(1000 * lowest, color="0.35", linestyle="--", linewidth=1,
                     label=f"floor: the bare pseudo-terminal's median drawn, "
                           f"{1000 * lowest:.0f} ms")
    axes.set_xscale("log")
    left, right = min(everything) / 1.5, max(everything) * 1.5
    axes.set_xlim(left, right)
    ticks = [m * 10 ** e for e in range(6) for m in (1, 2, 3, 5) if left <= m * 10 ** e <= right]
    axes.set_xticks(ticks, [str(t) for t in ticks])
    axes.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    axes.grid(axis="x", which="major", color="0.9")
    axes.set_axisbelow(True)
    axes.set_yticks(list(range(len(shown))), [t["title"] for t, _ in shown])
    axes.set_ylim(len(shown) - 0.5, -0.5)
    for place, (terminal, _) in enumerate(shown):
        axes.text(1.01, place, letters.get(terminal["key"], ""), transform=axes.get_yaxis_transform(),
                  va="center", fontsize="small", color="0.3")
    axes.set_xlabel("ms, log scale: the median and its 95% interval; the letters at the right "
                    "are the table's groups")
    axes.set_title(f"powers in each terminal: {plural(data['runs'], 'run')} each, "
                   f"{data['settings']['geometry']} cells, {data['settings']['font']}")
    handles, labels = axes.get_legend_handles_labels()
    # The stages first, in their order, and the floor last.
    order = sorted(range(len(labels)), key=lambda i: labels[i].startswith("floor"))
    axes.legend([handles[i] for i in order], [labels[i] for i in order], loc="upper center",
                bbox_to_anchor=(0.5, -0.5 / len(shown) - 0.06), ncol=2, fontsize="small",
                frameon=False)
    figure.tight_layout()
    figure.savefig(path, dpi=100, bbox_inches="tight", metadata={"Software": None})
    pyplot.close(figure)


def has_matplotlib():
    if importlib.util.find_spec("matplotlib") is not None:
        return True
    print("report.py: chart left out: it needs matplotlib (package python3-matplotlib, for "
          "/usr/bin/python3)", file=sys.stderr)
    return False


def write(data, out):
    """terminals.md and terminals.png into out; the Markdown printed too."""
    os.makedirs(out, exist_ok=True)
    lines = made(data, "full")
    with open(os.path.join(out, "terminals.md"), "w") as file:
        file.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    if has_matplotlib():
        chart(data, os.path.join(out, "terminals.png"))
        print(f"\nChart: {os.path.join(out, 'terminals.png')}", file=sys.stderr)


def blocks(text, name):
    """Where the block of that name starts and ends in a file's text, or None."""
    begin = text.find(BEGIN.format(name))
    end = text.find(END, begin)
    if begin < 0 or end < 0:
        return None
    return begin + len(BEGIN.format(name)) + 1, end


def published(data):
    """Each file's text as --publish would leave it."""
    texts = {}
    for name, path in PUBLISHED.items():
        with open(path) as file:
            text = texts.get(path) or file.read()
        where = blocks(text, name)
        if where is None:
            sys.exit(f"report.py: no {BEGIN.format(name)} ... {END} in "
                     f"{os.path.relpath(path, ROOT)}")
        texts[path] = text[:where[0]] + "\n".join(made(data, name)) + "\n" + text[where[1]:]
    return texts


def publish(path):
    data = load(path)
    for target, text in published(data).items():
        with open(target, "w") as file:
            file.write(text)
        print(f"report.py: {os.path.relpath(target, ROOT)}", file=sys.stderr)
    if has_matplotlib():
        chart(data, CHART)
        print(f"report.py: {os.path.relpath(CHART, ROOT)}", file=sys.stderr)


def check(path):
    """0 if the published tables are what the data gives; else says where not."""
    stale = False
    for target, text in published(load(path)).items():
        with open(target) as file:
            now = file.read()
        if now != text:
            stale = True
            name = os.path.relpath(target, ROOT)
            sys.stderr.writelines(difflib.unified_diff(
                now.splitlines(True), text.splitlines(True), f"{name} as it is",
                f"{name} as {os.path.relpath(path, ROOT)} gives it"))
    if stale:
        print("report.py: the published tables are not what the data gives: "
              "bench/report.py --publish remakes them", file=sys.stderr)
        return 1
    print(f"report.py: the published tables are what {os.path.relpath(path, ROOT)} gives")
    return 0


def compare(old_path, new_path):
    """Each terminal's stages in two runs, and whether they moved by more than
    the runs' own spread: their 95% intervals do not overlap."""
    old, new = (dict((t["key"], (t, found)) for t, found in figures(load(p)))
                for p in (old_path, new_path))
    lines = [f"Old: {old_path}, new: {new_path}. Each stage in ms: the median and its 95% "
             "interval.", "",
             "| terminal | stage | old | new | new ÷ old | change |",
             "|---|---|---:|---:|---:|---|"]
    for key, (terminal, found) in new.items():
        if key not in old:
            continue
        for stage in STAGES:
            a, b = old[key][1][stage], found[stage]
            if a.median is None or b.median is None:
                continue
            ratio = f"{b.median / a.median:.2f}" if a.median else "—"
            if not (a.interval and b.interval):
                change = "no interval to tell"
            elif b.high < a.low:
                change = "faster"
            elif b.low > a.high:
                change = "slower"
            else:
                change = "within the spread"
            lines.append(f"| {terminal['title']} | {stage} | {a.cell()} | {b.cell()} | "
                         f"{ratio} | {change} |")
    for name, here, there in (("old", old, new), ("new", new, old)):
        alone = [here[key][0]["title"] for key in here if key not in there]
        if alone:
            lines += ["", f"Only in the {name} run: {', '.join(alone)}."]
    print("\n".join(lines))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("data", nargs="?", default=DATA, metavar="DATA",
                        help="a file bench/terminals.py wrote (bench/terminals.json)")
    parser.add_argument("--out", metavar="DIR", default=OUT,
                        help="where terminals.md and terminals.png go (build/bench/terminals)")
    what = parser.add_mutually_exclusive_group()
    what.add_argument("--publish", action="store_true",
                      help="remake the tables in README.md and bench/README.md, and "
                           "bench/terminals.png")
    what.add_argument("--check", action="store_true",
                      help="whether the tables in README.md and bench/README.md are what DATA "
                           "gives")
    what.add_argument("--compare", nargs=2, metavar=("OLD", "NEW"),
                      help="each terminal's stages in two runs")
    args = parser.parse_args()
    if args.compare:
        return compare(*args.compare)
    if args.check:
        return check(args.data)
    if args.publish:
        publish(args.data)
        return 0
    write(load(args.data), args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
