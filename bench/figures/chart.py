"""The chart of a run: each terminal's three stages, medians and intervals,
on a log scale, with the floor and the table's groups."""

import importlib.util
import sys

from catalogue import STAGES
from common import lacking
from figures.stats import figures, floor, groups
from figures.tables import plural

COLOURS = {"reported": "tab:blue", "parsed": "tab:orange", "drawn": "tab:green"}
MARKERS = {"reported": "o", "parsed": "s", "drawn": "D"}
MEANING = {"reported": "reported: the time powers reports",
           "parsed": "parsed: the terminal has answered a query after the output",
           "drawn": "drawn: the end of the output is on the screen"}


def chart(data, path):
    """The chart into path; whether there was anything to draw."""
    import matplotlib
    import matplotlib.ticker
    matplotlib.use("Agg")
    from matplotlib import pyplot

    shown = figures(data)
    letters = groups(shown)
    figure, axes = pyplot.subplots(figsize=(9, 1.6 + 0.42 * len(shown)))
    everything = stages_drawn(axes, shown)
    if not everything:
        print("report.py: chart left out: no stage of any run was timed", file=sys.stderr)
        pyplot.close(figure)
        return False
    lowest = floor(shown)
    if lowest:
        axes.axvline(1000 * lowest, color="0.35", linestyle="--", linewidth=1,
                     label=f"floor: the bare pseudo-terminal's median drawn, "
                           f"{1000 * lowest:.0f} ms")
    log_scale(axes, everything, matplotlib.ticker.NullFormatter())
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
    return True


def stages_drawn(axes, shown):
    """Each terminal's three stages on axes, its median and its interval a
    mark and a bar; every end of a bar, in ms."""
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
        axes.errorbar(mid, places, xerr=[below, above], fmt=MARKERS[stage], markersize=4,
                      color=COLOURS[stage], elinewidth=1.6, capsize=2, label=MEANING[stage])
    return everything


def log_scale(axes, everything, no_minor_labels):
    """The ms axis on a log scale around everything, ticked at 1, 2, 3 and 5
    of each power of ten, with its grid."""
    axes.set_xscale("log")
    left, right = min(everything) / 1.5, max(everything) * 1.5
    axes.set_xlim(left, right)
    ticks = [m * 10 ** e for e in range(6) for m in (1, 2, 3, 5) if left <= m * 10 ** e <= right]
    axes.set_xticks(ticks, [str(t) for t in ticks])
    axes.xaxis.set_minor_formatter(no_minor_labels)
    axes.grid(axis="x", which="major", color="0.9")


def has_matplotlib():
    if importlib.util.find_spec("matplotlib") is not None:
        return True
    print(f"report.py: chart left out: it {lacking('matplotlib', 'python3-matplotlib')}",
          file=sys.stderr)
    return False
