"""One sitting of the terminal benchmark: the terminals chosen, the displays
opened and their watchers calibrated, the rounds of runs, and the data."""

import datetime
import os
import subprocess
import sys
import tempfile
import time

import common
from catalogue import BY_KEY, FONT, GEOMETRY, OUTER, PIXELS, POINTS, SETTLE, STAGES, TERMINALS
from common import FORMAT, POWERS, POWERS_EXE, ROOT, TAP, WRAPPER
from displays.bare import Bare
from displays.headless_wayland import HeadlessWayland
from displays.headless_x import HeadlessX
from displays.processes import Failed, Unavailable, end_holding
from displays.session_cast import session_makers
from figures.stats import ms
from timing.calibration import calibrate
from timing.choice import available, unbuilt, version
from timing.one_run import Runner
from timing.wine import start_wine

# What a terminal inherits that would make it another's child, or someone's settings.
INHERITED = ("TMUX", "KITTY", "ALACRITTY", "WINE", "SWAYSOCK", "POWERS_BENCH")
NEUTRAL_DROPS = INHERITED + ("XDG_", "WAYLAND", "DISPLAY", "LC_ALL")


def chosen_terminals(only, session):
    chosen, missing = [], []
    for terminal in (t for t in TERMINALS if t.key in only):
        program, why = available(terminal, session)
        if program:
            chosen.append((terminal, program))
        else:
            missing.append(f"{terminal.title} ({why})")
    return chosen, missing


def base_environment(scratch, neutral):
    """What every terminal starts in: no one's settings, or the user's own;
    and a mark by which whatever the run leaves behind is found."""
    drops = NEUTRAL_DROPS if neutral else INHERITED
    env = {name: value for name, value in os.environ.items() if not name.startswith(drops)}
    if neutral:
        env.update(HOME=os.path.join(scratch, "home"), LANG="C.UTF-8")
        os.mkdir(env["HOME"])
    env["POWERS_BENCH_RUN"] = scratch
    return env


def open_displays(args, chosen, scratch, powers, ends):
    """The displays the chosen terminals need, by key, and the lines of those
    that cannot serve here."""
    needed = {t.display for t, _ in chosen}
    neutral = not args.session or args.neutral
    env = base_environment(scratch, neutral)
    if args.session:
        makers, end = session_makers(scratch, env, neutral, lambda line: print(
            f"terminals.py: {line}", file=sys.stderr))
        ends.append(end)
    else:
        makers = {"x": lambda: HeadlessX(scratch, env),
                  "wayland": lambda: HeadlessWayland(scratch, env, [powers, WRAPPER, TAP])}
    makers["bare"] = lambda: Bare(scratch, env)
    displays, missing = {}, []
    for key in sorted(needed):
        try:
            displays[key] = makers[key]()
            ends.append(displays[key].end)
        except Unavailable as why:
            missing += [f"{t.title} ({why})" for t, _ in chosen if t.display == key]
    return displays, missing


def rounds(runner, displays, chosen, count):
    """count timed runs of each terminal after a warm-up run, the terminals
    taking turns, each round starting one further on."""
    runs = {t.key: [] for t, _ in chosen}
    start = time.monotonic()
    total = len(chosen) * (count + 1)
    for number in range(count + 1):
        turn = chosen[number % len(chosen):] + chosen[:number % len(chosen)]
        for terminal, program in turn:
            at = time.monotonic() - start
            stages = runner.run(displays[terminal.display], terminal, program)
            what = f"run {number}/{count}" if number else "warm-up"
            shown = ", ".join(f"{stage} {ms(stages[stage])} ms" if stages[stage] is not None
                              else f"{stage} —" for stage in STAGES)
            print(f"[{runner.count}/{total}] {terminal.title}, {what}: {shown}", file=sys.stderr)
            runs[terminal.key].append(dict(stages, round=number, at=round(at, 3)))
    return runs


def prepared(args, chosen, missing):
    """The build made, and the terminals whose watchers it could not make left out."""
    powers = os.path.abspath(args.powers)
    if powers != POWERS and not os.access(powers, os.X_OK):
        raise Failed(f"{args.powers} is not a program")
    try:
        common.build(windows=any(t.windows for t, _ in chosen))
    except subprocess.CalledProcessError as error:
        raise Failed(f"building failed: {' '.join(error.cmd)}") from None
    missing += [f"{t.title} ({unbuilt(t)})" for t, _ in chosen if unbuilt(t)]
    return powers, [(t, p) for t, p in chosen if not unbuilt(t)]


def sitting(args, chosen, missing, scratch, ends):
    """Everything that runs while the displays are open; what the data keeps of it."""
    powers, chosen = prepared(args, chosen, missing)
    displays, unavailable = open_displays(args, chosen, scratch, powers, ends)
    missing += unavailable
    chosen = [(t, p) for t, p in chosen if t.display in displays]
    for line in missing:
        print(f"terminals.py: left out: {line}", file=sys.stderr)
    if not chosen:
        raise Failed("none of these can run here")
    ends += [start_wine(t, p) for t, p in chosen if t.windows]
    outer = BY_KEY[OUTER], common.which(BY_KEY[OUTER].programs)
    runner = Runner(scratch, powers, args.timeout, outer)
    delays = {}
    for key, display in displays.items():
        if display.flash:
            print(f"terminals.py: calibrating the watcher on {display.title}", file=sys.stderr)
            delays[key] = calibrate(display, scratch)
    versions = {t.key: version(t, p, displays[t.display].environment(t)) for t, p in chosen}
    commands = {t.key: runner.command_line(displays[t.display], t, p, "RUN") for t, p in chosen}
    envs = {t.key: dict(t.env, **(t.neutral_env if displays[t.display].neutral else {}))
            for t, _ in chosen}
    if any(t.inside for t, _ in chosen):
        versions[OUTER] = version(outer[0], outer[1], displays["x"].environment(outer[0]))
    start = time.monotonic()
    runs = rounds(runner, displays, chosen, args.runs)
    return {"powers": powers, "chosen": chosen, "runs": runs, "versions": versions,
            "commands": commands, "envs": envs, "pixels": runner.pixels,
            "minutes": round((time.monotonic() - start) / 60, 1),
            "displays": {key: dict(d.facts(), neutral=d.neutral, delays=delays.get(key))
                         for key, d in displays.items()}}


def measure(args, only):
    """The data of a sitting; exits with a line where it fails or is interrupted."""
    chosen, missing = chosen_terminals(only, args.session)
    began = datetime.datetime.now(datetime.timezone.utc)
    load = {"start": list(os.getloadavg())}
    ends = []
    with tempfile.TemporaryDirectory(prefix="powers-terminals-") as scratch:
        try:
            found = sitting(args, chosen, missing, scratch, ends)
        except Failed as failure:
            sys.exit(f"terminals.py: {failure}")
        except KeyboardInterrupt:
            sys.exit("terminals.py: interrupted")
        finally:
            for end in reversed(ends):
                end()
            end_holding(f"POWERS_BENCH_RUN={scratch}")
    load["end"] = list(os.getloadavg())
    return record(args, found, began, load, missing)


def record(args, found, began, load, missing):
    """The data file's contents."""
    runs, versions = found["runs"], found["versions"]
    programs = [os.path.relpath(found["powers"], ROOT)]
    if "wine" in runs:
        programs.append(os.path.relpath(POWERS_EXE, ROOT) + " under Wine")
    data = {
        "format": FORMAT,
        "date": began.isoformat(timespec="seconds"),
        "minutes": found["minutes"],
        "command": ["bench/terminals.py"] + sys.argv[1:],
        "session": args.session,
        "runs": args.runs,
        "programs": programs,
        "machine": common.machine(),
        "load": load,
        "settings": {"geometry": GEOMETRY, "font": f"{FONT} {POINTS} pt",
                     "pixels": PIXELS, "settle": SETTLE, "lang": "C.UTF-8"},
        "displays": found["displays"],
        "terminals": [{
            "key": t.key, "title": t.title, "display": t.display, "inside": t.inside,
            "engine": t.engine, "draws": t.draws, "package": t.package,
            "version": versions[t.key],
            "command": found["commands"][t.key], "env": found["envs"][t.key],
            "window": found["pixels"].get(t.key),
            "runs": runs[t.key]} for t, _ in found["chosen"]],
        "left_out": missing,
    }
    if "tmux" in runs or "wine" in runs:
        data["outer"] = {"title": BY_KEY[OUTER].title, "version": versions[OUTER]}
    return data
