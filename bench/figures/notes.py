"""The notes under a run's tables: the runs far from the others and those
that failed, the stages that moved over the rounds, what was not seen and
what was outside the reported time, each watcher's calibration, and the
order of the turns."""

import statistics

from catalogue import BARE, STAGES
from figures.stats import calibrated, counted, follows, ms

FAR = 3  # interquartile ranges past a quartile: a run far from the others
# powers reads its clock in whole milliseconds from its first reading, read
# down: its reported time is short of the time it measured by this, on average.
READ_DOWN = 0.0005  # seconds


def notes(data, shown):
    """The notes, each a paragraph, or a list whose items are its lines."""
    found = (far_runs(shown) + failed_notes(shown) + trend_notes(shown) + run_notes(shown)
             + watcher_notes(data) + order_note(data))
    if data.get("left_out"):
        found.append("Left out: " + "; ".join(data["left_out"]) + ".")
    return found


def far_runs(shown):
    """The runs far from the others, a list's item each, with its heading."""
    lines = []
    for terminal, found in shown:
        for stage in STAGES:
            by_round = found["values"][stage]
            if len(by_round) < 4:
                continue
            q1, _, q3 = statistics.quantiles(by_round.values(), n=4)
            near = [v for v in by_round.values() if q1 - FAR * (q3 - q1) <= v <= q3 + FAR * (q3 - q1)]
            far = [(r, v) for r, v in by_round.items() if v not in near]
            if far:
                lines.append(f"- {terminal['title']}, {stage}: " +
                             ", ".join(f"{ms(v)} ms in run {r}" for r, v in far) +
                             f", where the others took {ms(min(near))} to {ms(max(near))}.")
    if not lines:
        return []
    return ["\n".join([f"Runs far from the others ({FAR} interquartile ranges or more past "
                       "the quartiles), kept in the figures:", ""] + lines)]


def run_notes(shown):
    """What was not seen, the warm-ups, the windows, and the time outside the reported."""
    lines = []
    blind = [t["title"] for t, _ in shown if not t.get("draws", True)]
    if blind:
        lines.append(f"Not seen drawn: {', '.join(blind)}, whose window stayed black on the "
                     "screen the watcher looks at: there is no drawn stage to time.")
    warm = [(t["title"], f["warm"]) for t, f in shown if f["warm"] is not None]
    if warm:
        lines.append("The warm-up runs, not counted, drawn in ms: " +
                     ", ".join(f"{title} {ms(drawn)}" for title, drawn in warm) + ".")
    windows = [f"{t['title']} {t['window']}" + cells(t) for t, _ in shown if t.get("window")]
    if windows:
        lines.append("The windows, in pixels: " + ", ".join(windows) + ".")
    outside = [(t, statistics.median(found) - READ_DOWN) for t, found in
               ((t, [run["outside"] for run in counted(t) if run["outside"] is not None])
                for t, _ in shown if t["key"] in (BARE, "wine")) if found]
    if outside:
        lines.append("Outside the reported time, from the wrapper starting powers to powers' "
                     "first clock reading and from its second to its end, the median run spent " +
                     "; ".join(f"{1000 * seconds:.1f} ms "
                               + ("on the bare pseudo-terminal" if t["key"] == BARE else
                                  "for the Windows build, Wine's start and end among it")
                               for t, seconds in outside) +
                     f". Reported is powers' own reading, in whole milliseconds counted from its "
                     f"first reading and read down, so it is {1000 * READ_DOWN:g} ms short on "
                     f"average of parsed and drawn, which are timed in nanoseconds: the times "
                     f"outside it here have those {1000 * READ_DOWN:g} ms taken off.")
    return lines


def cells(terminal):
    """The cells its windows had, where the desktop chose them and not 80x24."""
    found = sorted({run["cells"] for run in terminal["runs"] if run["cells"]} - {"80x24"})
    return f" ({', '.join(found)} cells)" if found else ""


def watcher_notes(data):
    """How soon after a commit each watcher saw the frame, how many of its
    calibration's frames it saw, and what was taken off its terminals' drawn."""
    lines = []
    for key, name in (("x", "X"), ("wayland", "Wayland")):
        facts = data["displays"].get(key)
        if not facts or "calibration" not in facts and not facts.get("delays"):
            continue
        found, calibration = facts.get("delays") or [], facts.get("calibration") or {}
        flashes = calibration.get("flashes")
        frames = f"{len(found)} of {flashes}" if flashes else str(len(found))
        if not calibrated(facts):
            line = (f"The {name} watcher ({facts['watcher']}) is uncalibrated: it saw {frames} "
                    f"frames of the benchmark's own client, fewer than the {calibration['bar']} "
                    "it needs, so nothing is taken off its terminals' drawn, which is given as "
                    "seen, and they get no group letter"
                    + (f" ({calibration['failed']})" if calibration.get("failed") else "") + ".")
            lines.append(line)
            continue
        line = (f"The {name} watcher ({facts['watcher']}) saw a frame "
                f"{spread(found, 'its commit')}, over {frames} frames of the benchmark's "
                f"own client{calibrated_as(calibration)}. That median is taken off each "
                f"drawn of its terminals, in the table, the ratios, the groups and the chart; "
                f"not the worst: a watcher's jitter is in the runs' own spread already.")
        late = calibration.get("shown_before")
        if late:
            line += (f" Told of a flash only once it was on the screen, it saw it "
                     f"{spread(late, 'the word')}, over {len(late)} of "
                     f"{calibration.get('late', len(late))}.")
        ends = calibration.get("look_delays")
        if ends:
            line += (f" It times a frame by the frame's own stamp; the look that found the "
                     f"sentinel ended {statistics.median(ends):.2f} ms after the commit at "
                     f"the median.")
        rates = [o["refresh"] for o in facts.get("outputs") or [] if o.get("refresh")]
        if rates and not facts.get("backend"):
            line += (f" On a screen at {rates[0]:g} Hz a frame is {1000 / rates[0]:.1f} ms: "
                     "drawn is known to about a frame, and a terminal that draws when the "
                     "compositor says it may waits up to a frame more for its last than on a "
                     "faster screen, which no calibration of the watcher takes off: its ratio "
                     "to the floor is higher here than there.")
        lines.append(line)
    return lines


def spread(delays, moment):
    """Delays in ms after moment, at the median and at worst, in words."""
    return (f"{statistics.median(delays):.2f} ms after {moment} at the median and "
            f"{max(delays):.2f} ms at worst")


def trend_notes(shown):
    """The terminals whose stages moved over the rounds by more than their
    interval is wide, a list's item each: their intervals then describe runs
    that were not all alike."""
    lines = []
    for terminal, found in shown:
        moved = [(stage, t) for stage, t in found["trend"].items() if t.beyond]
        if moved:
            lines.append(f"- {terminal['title']}: " + "; ".join(
                f"{'ratio' if stage == 'ratio' else stage} "
                + (f"{t.change:+.2f}" if stage == "ratio" else f"{1000 * t.change:+.1f} ms")
                + f" from round {t.first} to {t.last}" for stage, t in moved) + ".")
    if not lines:
        return []
    return ["\n".join(["Moved over the rounds (the Theil-Sen slope, sure at 95%, times the "
                       "rounds, more than the median's interval is wide), so that the "
                       "interval describes runs that were not alike:", ""] + lines)]


def order_note(data):
    """How evenly the terminals took turns: how often each came just after each other."""
    found = follows(data)
    if len(found) < 2 or not any(found.values()):
        return []
    counts = sorted(found.values())
    seed = f" from the seed {data['seed']}" if data.get("seed") is not None else ""
    return [f"Each terminal's counted run came just after each other's {counts[0]} to "
            f"{counts[-1]} times in the order of the rounds{seed}."]


def calibrated_as(calibration):
    """How the calibration's client showed its frames, where the data says."""
    if not calibration.get("size"):
        return ""
    armed = (", the watcher told just before each, as in a run" if calibration.get("armed")
             else "")
    return (f", in a window of {calibration['size']} pixels, each frame at the end of a "
            f"burst of frames{armed}")


def failed_notes(shown):
    """The runs that failed, by terminal and reason, a list's item each."""
    lines = []
    for terminal, _ in shown:
        reasons = {}
        for run in terminal["runs"]:
            if run.get("failed"):
                reasons.setdefault(run["failed"], []).append(str(run["round"]))
        for reason, rounds in reasons.items():
            lines.append(f"- {terminal['title']}, {'round' if len(rounds) == 1 else 'rounds'} "
                         f"{', '.join(rounds)}: {reason}")
    if not lines:
        return []
    return ["\n".join(["Failed runs, kept in the data with their reason (round 0 is the "
                       "warm-up):", ""] + lines)]
