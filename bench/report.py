#!/usr/bin/python3
# Debian's own interpreter, not the first python3 on PATH: the chart needs
# matplotlib, and python3-matplotlib installs it for /usr/bin/python3 alone.
"""The terminal benchmark's tables and chart, made from the data of a run.

    bench/report.py [DATA] [--out DIR]   the table and chart into DIR
    bench/report.py --publish [DATA]     the tables in README.md and bench/README.md,
                                         and bench/terminals.png
    bench/report.py --check [DATA]       whether those tables are what DATA gives
    bench/report.py --compare OLD NEW    what differs between two runs' machines,
                                         and each terminal's stages and ratio to
                                         the floor in both

DATA is a file bench/terminals.py wrote, bench/terminals.json unless named.
Each median has a 95% interval from the runs' order statistics (distribution
free; none for fewer than 6 runs). Terminals whose intervals of the median
drawn overlap, once the watchers' measured delays are allowed for, share a
letter: they cannot be told apart at that level.
"""

import argparse
import os
import sys

from common import ROOT
from figures.compare import compare
from figures.published import OUT, check, publish, write
from figures.stats import load

DATA = os.path.join(ROOT, "bench", "terminals.json")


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
                      help="what differs between two runs, and each terminal in both")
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
