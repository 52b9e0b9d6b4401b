#!/usr/bin/env python3
"""Measure powers beside a plain C program with the same printf loop.

Builds the release preset and the baseline (plain, and with exactly powers'
settings), then prints two Markdown tables: the whole-process instruction count
(callgrind, standard input and output on /dev/null) and the memory of each; and
the time powers itself reports over N runs with its output on a file,
/dev/null, a pipe and a pseudo-terminal. Where musl-gcc is found, a third
table gives the instructions and memory of the static musl build beside the
baseline built the same way.

    bench/run.py [--runs N]
"""

import argparse
import shutil
import sys

import common
from baseline import measure


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=20, help="runs for each output (20)")
    runs = parser.parse_args().runs
    musl = shutil.which("musl-gcc") is not None
    if not musl:
        print("run.py: the musl build is left out: it needs musl-gcc (package musl-tools)",
              file=sys.stderr)
    common.build(musl=musl)
    print("\n".join(measure.tables(runs, musl)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
