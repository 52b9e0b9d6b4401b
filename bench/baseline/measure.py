"""What bench/run.py measures of powers and of the plain C baseline beside it:
instructions, memory, and the time powers reports on four kinds of output;
and the first two for the static build with musl."""

import os
import re
import statistics
import subprocess
import sys
import tempfile

import common
from common import (BASELINE, BASELINE_SETTINGS, MUSL_BASELINE, MUSL_BASELINE_SETTINGS,
                    MUSL_POWERS, POWERS, TAP, spread)

MEMORY_RUNS = 301
PLAIN = "plain C baseline, the release build's -O3"
PROGRAMS = {"powers (release preset)": POWERS, PLAIN: BASELINE,
            "plain C baseline with powers' settings": BASELINE_SETTINGS}
MUSL_PLAIN = "plain C baseline, static with musl, the release build's -O3"
MUSL_PROGRAMS = {"powers (musl-release preset)": MUSL_POWERS, MUSL_PLAIN: MUSL_BASELINE,
                 "plain C baseline, static with musl, with powers' settings":
                 MUSL_BASELINE_SETTINGS}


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


def summary_or_exit(output):
    """The seconds in powers' summary; without one, the run stops."""
    seconds = common.summary_seconds(output)
    if seconds is None:
        sys.exit(f"no summary at the end of the output: {output[-60:]!r}")
    return seconds


def on_file():
    with tempfile.TemporaryFile() as file:
        subprocess.run([POWERS], stdin=subprocess.DEVNULL, stdout=file, check=True)
        file.seek(0)
        return summary_or_exit(file.read())


def on_devnull():
    read_end, write_end = os.pipe()
    env = dict(os.environ, LD_PRELOAD=TAP, SUMMARY_TAP_FD=str(write_end))
    with open(os.devnull, "wb") as devnull:
        subprocess.run([POWERS], stdin=subprocess.DEVNULL, stdout=devnull, env=env,
                       pass_fds=[write_end], check=True)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as tapped:
        return summary_or_exit(tapped.read())


def on_pipe():
    result = subprocess.run([POWERS], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True)
    return summary_or_exit(result.stdout)


def on_terminal():
    controller, terminal = os.openpty()
    proc = subprocess.Popen([POWERS], stdin=terminal, stdout=terminal, stderr=terminal,
                            start_new_session=True)
    os.close(terminal)
    output = read_summary(controller)
    os.write(controller, b"\n")
    proc.wait()
    os.close(controller)
    return summary_or_exit(output)


OUTPUTS = (("file", on_file), ("/dev/null", on_devnull), ("pipe", on_pipe),
           ("pseudo-terminal", on_terminal))


def cost(programs, plain):
    """Instructions and memory of each program, each beside the plain one's."""
    counts = {name: instructions(path) for name, path in programs.items()}
    memory = memory_means(programs)
    lines = [f"| program | instructions (callgrind) | peak resident KiB (mean of {MEMORY_RUNS} "
             "± standard error) | private dirty KiB |", "|---|---:|---:|---:|"]
    for name in programs:
        (peak, peak_error), (private, _) = memory[name]
        lines.append(f"| {name} | {counts[name]:,} ({counts[name] / counts[plain]:.4f}) | "
                     f"{peak:,.1f} ± {peak_error:.1f} ({peak / memory[plain][0][0]:.4f}) | "
                     f"{private:,.1f} |")
    return lines


def tables(runs, musl):
    """The tables, in Markdown, after a line on the machine: the cost and the
    times of the release build, then the cost of the musl build if asked."""
    lines = [common.described(common.machine()), ""] + cost(PROGRAMS, PLAIN)
    lines += ["", f"| standard output | reported time, ms: min / median / max of {runs} runs |",
              "|---|---:|"]
    lines += [f"| {name} | {spread([measure() for _ in range(runs)])} |"
              for name, measure in OUTPUTS]
    if musl:
        lines += [""] + cost(MUSL_PROGRAMS, MUSL_PLAIN)
    return lines
