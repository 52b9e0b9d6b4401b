"""What bench/run.py and bench/terminals.py share: where the programs are,
how they are built, and how powers' summary and a spread of times read."""

import os
import re
import statistics
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE = os.path.join(ROOT, "build", "release")
POWERS = os.path.join(RELEASE, "powers")
WINDOWS = os.path.join(ROOT, "build", "windows-release")
POWERS_EXE = os.path.join(WINDOWS, "powers.exe")
# The benchmark's own programs (bench/CMakeLists.txt), in the release tree.
BENCH = os.path.join(RELEASE, "bench")
BASELINE = os.path.join(BENCH, "baseline")
BASELINE_SETTINGS = os.path.join(BENCH, "baseline_settings")
TAP = os.path.join(BENCH, "summary_tap.so")
WRAPPER = os.path.join(BENCH, "wrapper")
READER = os.path.join(BENCH, "reader")
WATCHER = os.path.join(BENCH, "watcher")
SUMMARY = re.compile(rb"Time = (\S+) seconds")


def build(windows=False):
    """The release preset with the benchmark's programs, and powers.exe if asked;
    raises CalledProcessError for a step that fails."""
    steps = [["cmake", "--preset", "release", "-DPOWERS_BENCH=ON"],
             ["cmake", "--build", "--preset", "release"]]
    if windows:
        if not os.path.exists(os.path.join(WINDOWS, "CMakeCache.txt")):
            steps.append(["cmake", "--preset", "windows-release"])
        steps.append(["cmake", "--build", "--preset", "windows-release"])
    for step in steps:
        subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def reported(output):
    """The seconds in powers' summary, or None where there is none."""
    found = SUMMARY.search(output)
    return float(found[1]) if found else None


def spread(seconds):
    """Min / median / max, in milliseconds."""
    return " / ".join(f"{1000 * s:.0f}" for s in (min(seconds), statistics.median(seconds),
                                                   max(seconds)))
