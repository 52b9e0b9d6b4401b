#!/usr/bin/python3
# Debian's own interpreter, not the first python3 on PATH: the chart needs
# matplotlib, and python3-matplotlib installs it for /usr/bin/python3 alone.
"""Time powers in every terminal emulator installed here: reported, parsed and drawn.

Each terminal runs powers N times, the terminals taking turns, every run in a
fresh window of 80x24 cells with the same font, under a headless X server or
a headless Wayland compositor. A wrapper inside the terminal starts powers
with a line feed waiting on its standard input, so that it ends at its
summary, and each run gives three stages:

  reported  the time powers reports, copied by a preloaded tap at its last
            flush (the Windows build's is printed from the screen);
and, from the moment the wrapper starts powers:
  parsed    when the terminal has answered a Primary Device Attributes
            query written after powers ended;
  drawn     when a sentinel written with that query shows on the screen.

Writes every run of every terminal, with what describes the machine and the
run, to a JSON file, and the table and chart made from it (bench/report.py)
to the output directory.

    bench/terminals.py [--runs N] [--only NAME,...] [--out DIR] [--save FILE]
"""

import argparse
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import common
import report
from catalogue import (BARE, BY_KEY, FONT, GEOMETRY, OUTER, OUTPUT, PIXELS, POINTS, SCREEN,
                       SETTLE, DPI, STAGES, TERMINALS)
from common import POWERS, POWERS_EXE, ROOT, SCREENCOPY
from session import Failed, Session, Sway, quiet, start_wine, start_xvfb, stop

RUNS = 20
VERSION = re.compile(r"(?:^|[\s(v-])(\d+(?:\.\d+)*[a-z]?)")


def version(terminal, program, env):
    if terminal.key == BARE:
        return f"Linux {os.uname().release}"
    found = VERSION.search(quiet([program, *terminal.version_args], env).split("\n")[0])
    return found[1] if found else "?"


def package_version(name):
    found = re.search(r"(?:\d+:)?(\d[^-+~]*)",
                      quiet(["dpkg-query", "-W", "-f", "${Version}", name]))
    return found[1] if found else "?"


def renderer(env):
    """The OpenGL renderer Mesa gives the X terminals that ask for software."""
    said = quiet(["glxinfo", "-B"], dict(env, LIBGL_ALWAYS_SOFTWARE="1"))
    found = re.search(r"OpenGL renderer string: (.*)", said)
    return found[1].strip() if found else "?"


def available(terminal):
    """The program that runs the terminal, or why it cannot run here."""
    program = common.which(terminal.programs) if terminal.programs else "bare"
    needs = {"x": [("Xvfb", "xvfb"), ("xdotool", "xdotool")], "wayland": [("sway", "sway")]}
    if not program:
        return None, f"not installed: package {terminal.package}"
    for command, package in needs.get(terminal.display, []):
        if not shutil.which(command):
            return None, f"needs {command}: package {package}"
    if terminal.kind == "inside" and not common.which(BY_KEY[OUTER].programs):
        return None, "runs inside xterm: package xterm"
    if terminal.windows and not (os.path.exists(POWERS_EXE)
                                 or shutil.which("x86_64-w64-mingw32-g++")):
        return None, (f"needs {os.path.relpath(POWERS_EXE, ROOT)}: package "
                      "g++-mingw-w64-x86-64 to build it")
    return program, None


def interrupted(signum, frame):
    raise KeyboardInterrupt


def main():
    keys = [t.key for t in TERMINALS]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=RUNS,
                        help=f"timed runs in each terminal ({RUNS})")
    parser.add_argument("--only", metavar="NAME,...",
                        help="these terminals alone, of: " + ",".join(keys))
    parser.add_argument("--out", metavar="DIR", default=report.OUT,
                        help="where terminals.json, terminals.md and terminals.png go "
                             "(build/bench/terminals)")
    parser.add_argument("--save", metavar="FILE",
                        help="where the data goes instead (bench/terminals.json to publish it)")
    parser.add_argument("--timeout", type=float, default=60,
                        help="seconds a run may take to end, be answered and be drawn (60)")
    parser.add_argument("--powers", metavar="PROGRAM", default=POWERS,
                        help="the Linux program to run (build/release/powers, built first)")
    args = parser.parse_args()
    only = args.only.split(",") if args.only else keys
    unknown = [name for name in only if name not in keys]
    if unknown:
        parser.error(f"no terminal named {', '.join(unknown)}")
    if args.runs < 1:
        parser.error("--runs must be 1 or more")
    # Also where SIGINT came ignored, as it does to a job started with & by a script.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, interrupted)

    chosen, missing = [], []
    for terminal in (t for t in TERMINALS if t.key in only):
        program, why = available(terminal)
        if program:
            chosen.append((terminal, program))
        else:
            missing.append(f"{terminal.title} ({why})")

    began = datetime.datetime.now(datetime.timezone.utc)
    load = {"start": list(os.getloadavg())}
    ends = []
    with tempfile.TemporaryDirectory(prefix="powers-terminals-") as scratch:
        try:
            powers = os.path.abspath(args.powers)
            if powers != POWERS and not os.access(powers, os.X_OK):
                raise Failed(f"{args.powers} is not a program")
            try:
                common.build(windows=any(t.windows for t, _ in chosen))
            except subprocess.CalledProcessError as error:
                raise Failed(f"building failed: {' '.join(error.cmd)}") from None
            if any(t.display == "wayland" for t, _ in chosen) and not os.path.exists(SCREENCOPY):
                missing += [f"{t.title} (needs the Wayland watcher, built where the package "
                            "libwayland-dev is installed)" for t, _ in chosen
                            if t.display == "wayland"]
                chosen = [(t, p) for t, p in chosen if t.display != "wayland"]
            for line in missing:
                print(f"terminals.py: left out: {line}", file=sys.stderr)
            if not chosen:
                raise Failed("none of these can run here")

            for terminal, program in chosen:
                if terminal.windows:
                    ends.append(start_wine(terminal, program))
            x = sway = None
            if any(t.display == "x" for t, _ in chosen):
                server, display, framebuffer = start_xvfb(scratch)
                ends.append(lambda: stop(server))
                x = display, framebuffer
            if any(t.display == "wayland" for t, _ in chosen):
                os.chmod(scratch, 0o711)
                sway = Sway(scratch)
                ends.append(sway.end)
            outer = BY_KEY[OUTER], common.which(BY_KEY[OUTER].programs)
            session = Session(scratch, powers, args.timeout, outer, x, sway)
            versions = {t.key: version(t, program, session.environment(t)[0])
                        for t, program in chosen}
            if any(t.kind == "inside" for t, _ in chosen):
                versions.setdefault(OUTER, version(outer[0], outer[1],
                                                   session.environment(outer[0])[0]))
            runs = {t.key: [] for t, _ in chosen}
            start = time.monotonic()
            # One run each first, not counted: a new Wine prefix, font caches and the
            # like are made then, and a terminal that cannot start stops us early.
            total = len(chosen) * (args.runs + 1)
            for number in range(args.runs + 1):
                turn = chosen[number % len(chosen):] + chosen[:number % len(chosen)]
                for terminal, program in turn:
                    at = time.monotonic() - start
                    stages = session.run(terminal, program)
                    what = f"run {number}/{args.runs}" if number else "warm-up"
                    shown = ", ".join(f"{stage} {report.ms(stages[stage])} ms"
                                      if stages[stage] is not None else f"{stage} —"
                                      for stage in STAGES)
                    print(f"[{session.count}/{total}] {terminal.title}, {what}: {shown}",
                          file=sys.stderr)
                    runs[terminal.key].append(dict(stages, round=number, at=round(at, 3)))
            load["end"] = list(os.getloadavg())
            if sway:
                wayland = {"compositor": sway.version(), "backend": "headless",
                           "renderer": "pixman", "output": OUTPUT}
            if x:
                env = session.environment(BY_KEY[OUTER])[0]
                x_server = {"server": package_version("xvfb"), "screen": SCREEN, "dpi": DPI,
                            "mesa": package_version("libgl1-mesa-dri"),
                            "renderer": renderer(env)}
        except Failed as failure:
            sys.exit(f"terminals.py: {failure}")
        except KeyboardInterrupt:
            sys.exit("terminals.py: interrupted")
        finally:
            for end in reversed(ends):
                end()

    programs = [os.path.relpath(powers, ROOT)]
    if "wine" in runs:
        programs.append(os.path.relpath(POWERS_EXE, ROOT) + " under Wine")
    data = {
        "date": began.isoformat(timespec="seconds"),
        "minutes": round((time.monotonic() - start) / 60, 1),
        "command": ["bench/terminals.py"] + sys.argv[1:],
        "runs": args.runs,
        "programs": programs,
        "machine": common.machine(),
        "load": load,
        "settings": {"geometry": GEOMETRY, "font": f"{FONT} {POINTS} pt",
                     "pixels": PIXELS, "settle": SETTLE, "lang": "C.UTF-8"},
        "x": x_server if x else None,
        "wayland": wayland if sway else None,
        "watchers": {display: dict(zip(("looks", "looking", "busy"), looks))
                     for display, looks in session.looks.items() if looks[0]},
        "terminals": [{
            "key": t.key, "title": t.title, "kind": t.kind, "display": t.display,
            "engine": t.engine, "draws": t.draws, "package": t.package,
            "version": versions[t.key],
            "command": t.argv(program, "RUN") if t.kind != BARE else [],
            "env": t.env, "window": session.pixels.get(t.key),
            "runs": runs[t.key]} for t, program in chosen],
        "left_out": missing,
    }
    if "tmux" in runs or "wine" in runs:
        data["outer"] = {"title": BY_KEY[OUTER].title, "version": versions[OUTER]}
    save = args.save or os.path.join(args.out, "terminals.json")
    os.makedirs(os.path.dirname(os.path.abspath(save)), exist_ok=True)
    with open(save, "w") as file:
        json.dump(data, file, indent=1, ensure_ascii=False)
        file.write("\n")
    print(f"terminals.py: the data of every run: {save}", file=sys.stderr)
    report.write(data, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
