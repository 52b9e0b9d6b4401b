#!/usr/bin/python3
# Debian's own interpreter, not the first python3 on PATH: the chart needs
# matplotlib, and python3-matplotlib installs it for /usr/bin/python3 alone.
"""Time powers in every terminal emulator installed here: reported, parsed and drawn.

Each terminal runs powers N times, the terminals taking turns in a balanced
order (rows of balanced Latin squares) from a seed the data records, every
run in a fresh window of 80x24 cells, under a headless X server or a
headless Wayland compositor that the script starts, with the same font and
no one's settings;
or, with --session, on the X or Wayland session it is started in, with the
user's own settings unless --neutral. A wrapper inside the terminal starts
powers with a line feed waiting on its standard input, so that it ends at
its summary, and each run gives three stages:

  reported  the time powers reports, copied by a preloaded tap at its last
            flush (the Windows build's is printed from the screen);
and, from the moment the wrapper starts powers:
  parsed    when the terminal has answered a Primary Device Attributes
            query written after powers ended;
  drawn     when a sentinel written with that query shows on the screen,
            seen by a watcher, idle until the wrapper says the sentinel
            is due, whose delay is measured after the warm-up round.

Writes every run of every terminal, with what describes the machine, the
displays and the run, to a JSON file, and the table and chart made from it
(bench/report.py) to the output directory.

    bench/terminals.py [--session [--neutral]] [--runs N] [--only NAME,...]
                       [--out DIR] [--save FILE] [--seed N]
"""

import argparse
import json
import os
import signal
import sys

from catalogue import TERMINALS
from common import POWERS
from displays.processes import SIGNALS, interrupt
from figures.published import OUT, write
from timing.bench import measure

RUNS = 20


def seconds(given):
    """A positive number of seconds, with a fraction or without."""
    try:
        value = float(given)
    except ValueError:
        value = None
    if value is None or not 0 < value < 1e6:
        raise argparse.ArgumentTypeError(f"{given!r} is not a number of seconds above 0")
    return value


def arguments():
    keys = [t.key for t in TERMINALS]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--session", action="store_true",
                        help="on the X (DISPLAY) or Wayland (WAYLAND_DISPLAY) session this is "
                             "started in, starting no display server")
    parser.add_argument("--neutral", action="store_true",
                        help="with --session: the terminals with the headless runs' neutral "
                             "settings, not the user's own")
    parser.add_argument("--runs", type=int, default=RUNS,
                        help=f"timed runs in each terminal ({RUNS})")
    parser.add_argument("--only", metavar="NAME,...",
                        help="these terminals alone, of: " + ",".join(keys))
    parser.add_argument("--out", metavar="DIR", default=OUT,
                        help="where terminals.json, terminals.md and terminals.png go "
                             "(build/bench/terminals)")
    parser.add_argument("--save", metavar="FILE",
                        help="where the data goes instead (bench/terminals.json to publish it)")
    parser.add_argument("--timeout", type=seconds, default=60,
                        help="seconds a run may take to end, be answered and be drawn (60)")
    parser.add_argument("--seed", type=int,
                        help="the seed of the rounds' order (one drawn at random, and recorded)")
    parser.add_argument("--powers", metavar="PROGRAM", default=POWERS,
                        help="the Linux program to run (build/release/powers, built first)")
    args = parser.parse_args()
    args.only = args.only.split(",") if args.only else keys
    unknown = [name for name in args.only if name not in keys]
    if unknown:
        parser.error(f"no terminal named {', '.join(unknown)}")
    if args.runs < 1:
        parser.error("--runs must be 1 or more")
    if args.neutral and not args.session:
        parser.error("--neutral goes with --session: the headless runs are neutral always")
    return args


def main():
    args = arguments()
    # Also where SIGINT came ignored, as it does to a job started with & by a script.
    for number in SIGNALS:
        signal.signal(number, interrupt)
    data, complete = measure(args, args.only)
    save = args.save or os.path.join(args.out, "terminals.json")
    os.makedirs(os.path.dirname(os.path.abspath(save)), exist_ok=True)
    with open(save, "w") as file:
        json.dump(data, file, indent=1, ensure_ascii=False)
        file.write("\n")
    write(data, args.out)
    runs = sum(len(t["runs"]) for t in data["terminals"])
    if data["incomplete"]:
        print(f"terminals.py: {data['incomplete']} after {runs} runs: the data of those runs, "
              f"marked incomplete: {save}", file=sys.stderr)
    else:
        print(f"terminals.py: the data of every run: {save}", file=sys.stderr)
    if not complete and not data["incomplete"]:
        print("terminals.py: not every terminal has all its runs: the data names each "
              "failed run and each terminal left out, with the reason", file=sys.stderr)
    return 0 if complete else 1


if __name__ == "__main__":
    sys.exit(main())
