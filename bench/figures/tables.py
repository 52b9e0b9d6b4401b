"""The Markdown a run's data makes: the paragraph that says where it was
taken, the tables, and the notes under them (figures/notes.py)."""

import textwrap

from catalogue import BARE, STAGES
from common import METHOD, METHODS, described
from figures.notes import notes
from figures.stats import counted, figures, groups, ratio, runs_counted

WIDTH = 78  # the Markdown's lines, as the READMEs' own


def plural(count, noun):
    return f"{count} {noun}{'' if count == 1 else 's'}"


def outputs(facts):
    """A display's outputs, with their refresh rates, in words."""
    said = []
    for o in facts.get("outputs") or []:
        name = f"{o['output']} " if o.get("output") else ""
        rate = f" at {o['refresh']:g} Hz" if o.get("refresh") else ", with no refresh rate"
        said.append(f"{name}{o['mode']}{rate}")
    return ", ".join(said) or "no output named"


def x_words(x):
    whose = "the benchmark's own" if x.get("backend") else "the session's"
    manager = (f"composited by {x['compositing']}" if x.get("compositing")
               else "no compositing manager")
    return (f"X: {whose} {x['server']} {x['version']} at {x['screen']}"
            + (f" and {x['dpi']} dpi" if x.get("dpi") else "")
            + f", output {outputs(x)}, {manager}, renderer {x['renderer']}"
            + (f" (Mesa {x['mesa']})" if x.get("mesa") else ""))


def wayland_words(w):
    if w.get("backend"):
        where = (f"the benchmark's own {w['compositor']} {w['version']} on its {w['backend']} "
                 f"backend with the {w['compositor_renderer']} renderer")
    else:
        where = f"the session's {w['compositor']} {w['version']}"
    return (f"Wayland: {where}, output {outputs(w)}, renderer {w['renderer']}, windows placed "
            f"by {w['placement']}")


def settings_words(data):
    neutral = [d["neutral"] for key, d in data["displays"].items() if key != BARE]
    if all(neutral):
        return "every terminal with the same neutral settings"
    if not any(neutral):
        return "every terminal with the user's own settings"
    return "some terminals with neutral settings, some with the user's own"


def taken(data, short=False):
    """What the data says of the machine and the run, in a paragraph."""
    displays, load = data["displays"], data["load"]
    whole = f"Incomplete ({data['incomplete']}): taken" if data.get("incomplete") else "Taken"
    parts = [f"{whole} on {data['date'][:10]} on {described(data['machine'])}"]
    if not short:
        parts += [x_words(displays["x"])] if "x" in displays else []
        parts += [wayland_words(displays["wayland"])] if "wayland" in displays else []
        parts.append(settings_words(data))
    text = ("; ".join(parts) +
            f"; load average {load['start'][0]:.2f} when it began and {load['end'][0]:.2f} "
            f"when it ended, {data['minutes']:g} minutes later. ")
    fewest, most = runs_counted(data)
    runs = plural(most, "run") if fewest == most else f"{fewest} to {most} runs"
    median = f"the median of {runs}" + (
        " and, in brackets, its 95% interval (order statistics)" if most >= 6 else
        " (fewer than 6 runs give no 95% interval)")
    if fewest != most:
        median += ", each terminal's count in its row"
    method = data.get("method", 1)
    if method != METHOD:
        text += (f"Taken by the benchmark's method {method} "
                 f"({METHODS.get(method, 'one this report does not know')}), not by its "
                 f"method {METHOD} ({METHODS[METHOD]}): what is taken off drawn comes from "
                 "that calibration. ")
    if short:
        text += f"Drawn in milliseconds: {median}. "
    else:
        text += (f"Each stage in milliseconds: {median}, after a warm-up run that is not "
                 "counted; sorted by the median drawn. ")
    text += ("Drawn has its watcher's median delay taken off each run (the notes say how "
             "much), and the ratio to the floor is of that drawn. Terminals that share a "
             "letter cannot be told apart: their intervals of the median drawn overlap.")
    return textwrap.fill(text, WIDTH, break_long_words=False, break_on_hyphens=False)


def table(shown, full=True):
    letters = groups(shown)
    if full:
        lines = ["| terminal | version | runs | reported, ms | parsed, ms | drawn, ms | group | "
                 "ratio to the floor |", "|---|---|---:|---:|---:|---:|:---:|---:|"]
    else:
        lines = ["| terminal | drawn, ms | group | ratio to the floor |", "|---|---:|:---:|---:|"]
    for terminal, found in shown:
        letter = letters.get(terminal["key"]) or "—"
        floor = found["ratio"].cell(ratio)
        if full:
            lines.append(f"| {terminal['title']} | {terminal['version']} | "
                         f"{len(counted(terminal))} | " +
                         " | ".join(found[stage].cell() for stage in STAGES) +
                         f" | {letter} | {floor} |")
        else:
            lines.append(f"| {terminal['title']} | {found['drawn'].cell()} | {letter} | {floor} |")
    return lines


def side_by_side(shown):
    """The same engine on X and on Wayland, one row above the other."""
    by_key = {t["key"]: (t, f) for t, f in shown}
    lines = []
    for terminal, _ in shown:
        other = terminal.get("engine")
        if terminal["display"] == "x" and other in by_key:
            for t, found in (by_key[terminal["key"]], by_key[other]):
                lines.append(f"| {t['title']} | {t['window'] or '—'} | " +
                             " | ".join(found[stage].cell() for stage in STAGES) + " |")
    if not lines:
        return []
    return ["| terminal | window, pixels | reported, ms | parsed, ms | drawn, ms |",
            "|---|---:|---:|---:|---:|"] + lines


def made(data, block):
    """A block of Markdown made from the data: "headline" or "full"."""
    shown = figures(data)
    if block == "headline":
        return [taken(data, short=True), ""] + table(shown, full=False)
    lines = [taken(data), ""] + table(shown)
    pairs = side_by_side(shown)
    if pairs:
        lines += ["", "The same engine on X and on Wayland:", ""] + pairs
    for paragraph in notes(data, shown):
        lines.append("")
        lines += [textwrap.fill(item, WIDTH, subsequent_indent="  " if item[:2] == "- " else "",
                                break_long_words=False, break_on_hyphens=False)
                  for item in paragraph.split("\n")]
    return lines
