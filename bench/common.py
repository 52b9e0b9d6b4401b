"""What bench/run.py and bench/terminals.py share: where the programs are,
how they are built, how powers' summary and a spread of times read, and what
describes the machine."""

import os
import platform
import re
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE = os.path.join(ROOT, "build", "release")
POWERS = os.path.join(RELEASE, "powers")
WINDOWS = os.path.join(ROOT, "build", "windows-release")
POWERS_EXE = os.path.join(WINDOWS, "powers.exe")
# The static build with musl, and the baseline built the same way beside it.
MUSL = os.path.join(ROOT, "build", "musl-release")
MUSL_POWERS = os.path.join(MUSL, "powers")
MUSL_BASELINE = os.path.join(MUSL, "bench", "baseline", "baseline")
MUSL_BASELINE_SETTINGS = os.path.join(MUSL, "bench", "baseline", "baseline_settings")
# The benchmark's own programs (bench/CMakeLists.txt), in the release tree.
BENCH = os.path.join(RELEASE, "bench")
BASELINE = os.path.join(BENCH, "baseline", "baseline")
BASELINE_SETTINGS = os.path.join(BENCH, "baseline", "baseline_settings")
PROGRAMS = os.path.join(BENCH, "programs")
TAP = os.path.join(PROGRAMS, "summary_tap.so")
WRAPPER = os.path.join(PROGRAMS, "wrapper")
READER = os.path.join(PROGRAMS, "reader")
WATCH_X = os.path.join(PROGRAMS, "watch_x")
FLASH_X = os.path.join(PROGRAMS, "flash_x")
WATCH_WAYLAND = os.path.join(PROGRAMS, "watch_wayland")
FLASH_WAYLAND = os.path.join(PROGRAMS, "flash_wayland")
WATCH_PIPEWIRE = os.path.join(PROGRAMS, "watch_pipewire")
SUMMARY = re.compile(rb"Time = (\S+) seconds")
# Of the terminal benchmark's data file, which bench/terminals.py writes and
# bench/report.py reads.
FORMAT = 2
# What the terminal benchmark's figures mean, by number; data from before
# the number was kept is method 1. Bumped whenever a figure comes to mean
# something else, so that --compare names it.
METHOD = 2
METHODS = {
    1: "the calibration's watcher armed as each flash's burst began, the rounds shuffled, "
       "the screen cast's drawn at the end of the look that saw it",
    2: "the calibration's watcher armed just before each flash, as a run's is, the rounds "
       "in a balanced order, the screen cast's drawn at the frame's own stamp",
}


def build(windows=False, musl=False):
    """The release preset with the benchmark's programs, and powers.exe or the
    musl build with its baseline if asked; raises CalledProcessError for a step
    that fails."""
    steps = [["cmake", "--preset", "release", "-DPOWERS_BENCH=ON"],
             ["cmake", "--build", "--preset", "release"]]
    if musl:
        steps += [["cmake", "--preset", "musl-release", "-DPOWERS_BENCH=ON"],
                  ["cmake", "--build", "--preset", "musl-release"]]
    if windows:
        if not os.path.exists(os.path.join(WINDOWS, "CMakeCache.txt")):
            steps.append(["cmake", "--preset", "windows-release"])
        steps.append(["cmake", "--build", "--preset", "windows-release"])
    for step in steps:
        subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    # A program just written has its pages dirty in the page cache, which
    # counts as its private memory until they are written back.
    os.sync()


def summary_seconds(output):
    """The seconds in powers' summary, or None where there is none."""
    found = SUMMARY.search(output)
    return float(found[1]) if found else None


def spread(seconds):
    """Min / median / max, in milliseconds."""
    return " / ".join(f"{1000 * s:.0f}" for s in (min(seconds), statistics.median(seconds),
                                                   max(seconds)))


def lacking(module, package):
    """Why a module cannot be imported, naming the interpreter that lacks it
    and how to run the script with the one the package installs it for."""
    script = os.path.relpath(sys.argv[0])
    return (f"needs {module}, which {sys.executable} lacks: package {package} installs it "
            f"for /usr/bin/python3, which runs {script} as a command or as "
            f"/usr/bin/python3 {script}")


def which(names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def first(pattern, path, default):
    """The first group of pattern in a file, or default."""
    try:
        with open(path) as file:
            found = re.search(pattern, file.read(), re.M)
    except OSError:
        return default
    return found[1].strip() if found else default


def machine():
    """What describes this machine: processor, cores, system, kernel, C library."""
    flags = first(r"^flags\s*:(.*)", "/proc/cpuinfo", "").split()
    virtual = None
    if shutil.which("systemd-detect-virt"):
        virtual = subprocess.run(["systemd-detect-virt", "--vm"], capture_output=True,
                                 text=True).stdout.strip() or None
        virtual = None if virtual == "none" else f"a {virtual.upper()} guest"
    if virtual is None and "hypervisor" in flags:
        virtual = "a virtual machine"
    return {"processor": first(r"^model name\s*:(.*)", "/proc/cpuinfo",
                               platform.processor() or platform.machine()),
            "cpuid": cpuid(),
            "microcode": first(r"^microcode\s*:(.*)", "/proc/cpuinfo", None),
            "virtual": virtual,
            "cores": os.cpu_count(),
            "architecture": platform.machine(),
            "system": first(r'^PRETTY_NAME="?([^"\n]*)', "/etc/os-release", platform.system()),
            "debian": first(r"^(.*)$", "/etc/debian_version", None),
            "kernel": platform.release(),
            "libc": " ".join(platform.libc_ver()).strip()}


def cpuid():
    """The processor's vendor, family, model and stepping as /proc/cpuinfo
    gives them: what tells two processors of one model name apart, and on a
    virtual machine what it says of its host's; None where it says none."""
    fields = [first(rf"^{name}\s*:(.*)", "/proc/cpuinfo", None)
              for name in ("vendor_id", "cpu family", "model", "stepping")]
    if None in fields:
        return None
    return "{} family {} model {} stepping {}".format(*fields)


def described(machine):
    """The machine in one line."""
    system = machine["system"]
    if machine.get("debian") and re.fullmatch(r"[\d.]+", machine["debian"]):
        system = re.sub(r"\d+( \(\w+\))?$", machine["debian"], system)
    said = [machine[name] for name in ("virtual", "cpuid") if machine.get(name)]
    virtual = f" ({' on '.join(said)})" if said else ""
    return (f"{machine['processor']}{virtual}, {machine['cores']} cores, "
            f"{machine['architecture']}, {system}, Linux {machine['kernel']}, {machine['libc']}")
