"""One sitting of the terminal benchmark: the terminals chosen, the displays
opened and their watchers calibrated, the rounds of runs, and the data."""

import datetime
import os
import random
import subprocess
import sys
import tempfile
import time

import common
from catalogue import BY_KEY, FONT, GEOMETRY, OUTER, PIXELS, POINTS, SETTLE, STAGES, TERMINALS
from common import FORMAT, METHOD, POWERS, POWERS_EXE, ROOT, TAP, WRAPPER
from displays.bare import Bare
from displays.headless_wayland import HeadlessWayland
from displays.headless_x import HeadlessX
from displays.processes import MARK, Failed, Interrupted, end_holding, quiet_now
from displays.session_cast import session_makers
from figures.stats import figures, ms
from timing.calibration import calibrate
from timing.choice import available, unbuilt, version
from timing.one_run import Runner
from timing.order import orders
from timing.wine import start_wine

# What a terminal inherits that would make it another's child, or someone's settings.
INHERITED = ("TMUX", "KITTY", "ALACRITTY", "WINE", "SWAYSOCK", "POWERS_BENCH")
NEUTRAL_DROPS = INHERITED + ("XDG_", "WAYLAND", "DISPLAY", "LC_ALL")
FAILURES = 2  # runs in a row that fail before a terminal is left out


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
    env[MARK] = scratch
    return env


def open_displays(args, chosen, scratch, powers, ends):
    """The displays the chosen terminals need, by key, the lines of those
    that cannot serve here, and the details of each line, by terminal: a
    display that cannot be reached leaves its own terminals out, and no
    others."""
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
    displays, missing, details = {}, [], {}
    for key in sorted(needed):
        try:
            displays[key] = makers[key]()
            ends.append(displays[key].end)
        except Failed as why:
            missing += [f"{t.title} ({why})" for t, _ in chosen if t.display == key]
            details.update({t.key: why.details for t, _ in chosen
                            if t.display == key and why.details})
    return displays, missing, details


def rounds(runner, displays, chosen, count, found, warmed_up):
    """count timed runs of each terminal after a warm-up run, the terminals
    taking turns in the order of found's seed, into found's runs, each with
    its place in its round and the terminal whose run came just before it;
    warmed_up() between the warm-up round and the first that counts. A run
    that fails is kept with its reason; a terminal whose runs fail FAILURES
    times in a row is left out of the rest, into found's dropped."""
    runs, dropped = found["runs"], found["dropped"]
    in_a_row = {t.key: 0 for t, _ in chosen}
    start = time.monotonic()
    total = len(chosen) * (count + 1)
    before = None
    for number, turn in enumerate(orders(chosen, count, found["seed"])):
        if number == 1:
            warmed_up()
        turn = [pair for pair in turn if pair[0].key not in dropped]
        for place, (terminal, program) in enumerate(turn):
            at, load = time.monotonic() - start, os.getloadavg()[0]
            try:
                stages = runner.run(displays[terminal.display], terminal, program)
            except Failed as why:
                stages = dict(dict.fromkeys(STAGES + ("outside", "cells")), failed=str(why))
            runs[terminal.key].append(dict(stages, round=number, place=place, after=before,
                                           at=round(at, 3), load=round(load, 2)))
            before = terminal.key
            what = f"run {number}/{count}" if number else "warm-up"
            shown = ", ".join(f"{stage} {ms(stages[stage])} ms" if stages[stage] is not None
                              else f"{stage} —" for stage in STAGES)
            failed = f"; failed: {stages['failed']}" if stages.get("failed") else ""
            print(f"[{runner.count}/{total}] {terminal.title}, {what}: {shown}{failed}",
                  file=sys.stderr)
            in_a_row[terminal.key] = in_a_row[terminal.key] + 1 if failed else 0
            if in_a_row[terminal.key] == FAILURES:
                dropped[terminal.key] = (f"left out after {FAILURES} failed runs in a row, "
                                         f"the last: {stages['failed']}")
                print(f"terminals.py: {terminal.title}: {dropped[terminal.key]}", file=sys.stderr)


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


def with_wine(chosen, missing, scratch, ends):
    """The chosen terminals, the Windows build's left out where Wine will not
    start; and Wine's server, or None."""
    kept, wine = [], None
    for terminal, program in chosen:
        try:
            if terminal.windows:
                wine = start_wine(terminal, program, scratch, ends)
            kept.append((terminal, program))
        except Failed as why:
            missing.append(f"{terminal.title} ({why})")
    return kept, wine


def sitting(args, chosen, missing, scratch, ends, found):
    """Everything that runs while the displays are open, into found: what the
    data keeps of it, as far as it got."""
    powers, chosen = prepared(args, chosen, missing)
    displays, unavailable, found["left_out_details"] = open_displays(args, chosen, scratch,
                                                                     powers, ends)
    missing += unavailable
    chosen = [(t, p) for t, p in chosen if t.display in displays]
    if not chosen:
        for line in missing:
            print(f"terminals.py: left out: {line}", file=sys.stderr)
        raise Failed("none of these can run here")
    chosen, wine = with_wine(chosen, missing, scratch, ends)
    for line in missing:
        print(f"terminals.py: left out: {line}", file=sys.stderr)
    outer = BY_KEY[OUTER], common.which(BY_KEY[OUTER].programs)
    runner = Runner(scratch, powers, args.timeout, outer, wine)
    found.update(powers=powers, chosen=chosen, pixels=runner.pixels, dropped={},
                 runs={t.key: [] for t, _ in chosen},
                 displays={key: dict(d.facts(), neutral=d.neutral) for key, d in displays.items()},
                 seed=random.SystemRandom().randrange(2 ** 32) if args.seed is None else args.seed)
    versions = {t.key: version(t, p, displays[t.display].environment(t)) for t, p in chosen}
    if any(t.inside for t, _ in chosen):
        versions[OUTER] = version(outer[0], outer[1], displays["x"].environment(outer[0]))
    found.update(
        versions=versions,
        commands={t.key: runner.command_line(displays[t.display], t, p, "RUN") for t, p in chosen},
        envs={t.key: dict(t.env, **(t.neutral_env if displays[t.display].neutral else {}))
              for t, _ in chosen},
        start=time.monotonic())
    rounds(runner, displays, chosen, args.runs, found,
           lambda: calibrate_all(displays, chosen, scratch, found))


def calibrate_all(displays, chosen, scratch, found):
    """Each display's watcher calibrated, at the size its terminals' windows
    had in the warm-up round, into found's displays."""
    for key, display in displays.items():
        if display.flash:
            pixels = [found["pixels"].get(t.key) for t, _ in chosen if t.display == key]
            print(f"terminals.py: calibrating the watcher on {display.title}", file=sys.stderr)
            delays, calibration = calibrate(display, scratch, pixels)
            found["displays"][key].update(delays=delays, calibration=calibration)
            if calibration.get("failed"):
                print(f"terminals.py: the calibration on {display.title} failed: "
                      f"{calibration['failed']}", file=sys.stderr)


def measure(args, only):
    """The data of a sitting, and whether every terminal it ran has all its
    runs; exits with a line where it fails before any is measured."""
    chosen, missing = chosen_terminals(only, args.session)
    began = datetime.datetime.now(datetime.timezone.utc)
    load = {"start": list(os.getloadavg())}
    ends, found, incomplete = [], {}, None
    with tempfile.TemporaryDirectory(prefix="powers-terminals-") as scratch:
        try:
            sitting(args, chosen, missing, scratch, ends, found)
        except Failed as failure:
            if "chosen" not in found:
                sys.exit(f"terminals.py: {failure}")
            incomplete = str(failure)
        except Interrupted as signal:
            if "chosen" not in found:
                sys.exit(f"terminals.py: interrupted ({signal.name}) before any run")
            incomplete = f"interrupted ({signal.name})"
        finally:
            failed = end_all(ends, scratch)
    load["end"] = list(os.getloadavg())
    data = record(args, found, began, load, missing, incomplete)
    data["ends_failed"] = failed
    complete = not incomplete and not failed and all(
        len(t["runs"]) == args.runs + 1 and not any(r.get("failed") for r in t["runs"])
        for t in data["terminals"])
    return data, complete


def end_all(ends, scratch):
    """Each of ends tried in turn, the last first, then whatever still holds
    the sitting's mark: one that raises keeps none of the others from their
    turn, nor the data from being written. What each that raised said."""
    quiet_now()
    failed = []
    for end in reversed(ends):
        try:
            end()
        except Exception as error:  # any at all: the others must still run
            failed.append(f"{type(error).__name__}: {error}")
            print(f"terminals.py: an end of the sitting failed: {failed[-1]}", file=sys.stderr)
    end_holding(scratch)
    return failed


def record(args, found, began, load, missing, incomplete):
    """The data file's contents."""
    runs, versions = found["runs"], found.get("versions", {})
    programs = [os.path.relpath(found["powers"], ROOT)]
    if "wine" in runs:
        programs.append(os.path.relpath(POWERS_EXE, ROOT) + " under Wine")
    dropped = found["dropped"]
    data = {
        "format": FORMAT,
        "method": METHOD,
        "date": began.isoformat(timespec="seconds"),
        "minutes": round((time.monotonic() - found["start"]) / 60, 1) if "start" in found else 0,
        "command": ["bench/terminals.py"] + sys.argv[1:],
        "session": args.session,
        "runs": args.runs,
        "seed": found.get("seed"),
        "incomplete": incomplete,
        "programs": programs,
        "machine": common.machine(),
        "load": load,
        "settings": {"geometry": GEOMETRY, "font": f"{FONT} {POINTS} pt",
                     "pixels": PIXELS, "settle": SETTLE, "lang": "C.UTF-8"},
        "displays": found["displays"],
        "terminals": [{
            "key": t.key, "title": t.title, "display": t.display, "inside": t.inside,
            "engine": t.engine, "draws": t.draws, "package": t.package,
            "version": versions.get(t.key, "?"),
            "command": found.get("commands", {}).get(t.key),
            "env": found.get("envs", {}).get(t.key),
            "window": found["pixels"].get(t.key),
            "left_out": dropped.get(t.key),
            "runs": runs[t.key]} for t, _ in found["chosen"]],
        "left_out": missing + [f"{t.title} ({dropped[t.key]})" for t, _ in found["chosen"]
                               if t.key in dropped],
        "left_out_details": found.get("left_out_details", {}),
    }
    if "tmux" in runs or "wine" in runs:
        data["outer"] = {"title": BY_KEY[OUTER].title, "version": versions.get(OUTER, "?")}
    # Each terminal's trend over the rounds, as the report finds it.
    for terminal, found in figures(data):
        terminal["trend"] = {stage: trend.kept(1 if stage == "ratio" else 1000)
                             for stage, trend in found["trend"].items()}
    return data
