#!/usr/bin/env python3
"""Measure powers beside a plain C program with the same printf loop.

Builds the release preset and the baseline (plain, and with exactly powers'
settings), then prints two Markdown tables: the whole-process instruction count
(callgrind, standard input and output on /dev/null) and the memory of each; and
the time powers itself reports over N runs with its output on a file,
/dev/null, a pipe and a pseudo-terminal.

    bench/run.py [--runs N]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

import common
from common import BASELINE, BASELINE_SETTINGS, POWERS, TAP, build, spread

MEMORY_RUNS = 301


def instructions(program):
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                             program], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, check=True, text=True)
    return int(re.search(r"Collected : (\d+)", result.stderr)[1])


def read_summary(fd):
    """Read the program's output up to the end of its summary."""
    output = b""
    while not output.endswith(b" seconds"):
        data = os.read(fd, 65536)
        if not data:
            sys.exit(f"output ended before the summary: {output[-60:]!r}")
        output += data
    return output


def memory_kib(program):
    """Peak resident and private dirty memory, read while the program waits for input."""
    proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    read_summary(proc.stdout.fileno())
    with open(f"/proc/{proc.pid}/status") as status:
        peak = int(re.search(r"VmHWM:\s+(\d+) kB", status.read())[1])
    with open(f"/proc/{proc.pid}/smaps_rollup") as rollup:
        private = int(re.search(r"Private_Dirty:\s+(\d+) kB", rollup.read())[1])
    proc.communicate(b"\n")
    return peak, private


def memory_means(programs, runs=MEMORY_RUNS):
    """Means over interleaved runs: which of the C library's pages are faulted in
    around the ones touched varies from run to run, by a few dozen KiB."""
    samples = {name: [] for name in programs}
    for _ in range(runs):
        for name, path in programs.items():
            samples[name].append(memory_kib(path))
    return {name: [(statistics.mean(column), statistics.stdev(column) / len(column) ** 0.5)
                   for column in zip(*values)]
            for name, values in samples.items()}


def reported(output):
    seconds = common.reported(output)
    if seconds is None:
        sys.exit(f"no summary at the end of the output: {output[-60:]!r}")
    return seconds


def on_file():
    with tempfile.TemporaryFile() as file:
        subprocess.run([POWERS], stdin=subprocess.DEVNULL, stdout=file, check=True)
        file.seek(0)
        return reported(file.read())


def on_devnull():
    read_end, write_end = os.pipe()
    env = dict(os.environ, LD_PRELOAD=TAP, SUMMARY_TAP_FD=str(write_end))
    with open(os.devnull, "wb") as devnull:
        subprocess.run([POWERS], stdin=subprocess.DEVNULL, stdout=devnull, env=env,
                       pass_fds=[write_end], check=True)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as tapped:
        return reported(tapped.read())


def on_pipe():
    result = subprocess.run([POWERS], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True)
    return reported(result.stdout)


def on_terminal():
    controller, terminal = os.openpty()
    proc = subprocess.Popen([POWERS], stdin=terminal, stdout=terminal, stderr=terminal,
                            start_new_session=True)
    os.close(terminal)
    output = read_summary(controller)
    os.write(controller, b"\n")
    proc.wait()
    os.close(controller)
    return reported(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=20, help="runs for each output (20)")
    runs = parser.parse_args().runs
    build()

    plain = "plain C baseline, the release build's -O3"
    programs = {
        "powers (release preset)": POWERS,
        plain: BASELINE,
        "plain C baseline with powers' settings": BASELINE_SETTINGS,
    }
    counts = {name: instructions(path) for name, path in programs.items()}
    memory = memory_means(programs)
    print(common.described(common.machine()))
    print()
    print(f"| program | instructions (callgrind) | peak resident KiB (mean of {MEMORY_RUNS} "
          "± standard error) | private dirty KiB |")
    print("|---|---:|---:|---:|")
    for name in programs:
        (peak, peak_error), (private, _) = memory[name]
        print(f"| {name} | {counts[name]:,} ({counts[name] / counts[plain]:.4f}) | "
              f"{peak:,.1f} ± {peak_error:.1f} ({peak / memory[plain][0][0]:.4f}) | "
              f"{private:,.1f} |")
    print()
    print(f"| standard output | reported time, ms: min / median / max of {runs} runs |")
    print("|---|---:|")
    for name, measure in (("file", on_file), ("/dev/null", on_devnull), ("pipe", on_pipe),
                          ("pseudo-terminal", on_terminal)):
        print(f"| {name} | {spread([measure() for _ in range(runs)])} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
