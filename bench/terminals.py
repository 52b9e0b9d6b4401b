#!/usr/bin/python3
# Debian's own interpreter, not the first python3 on PATH: the chart needs
# matplotlib, and python3-matplotlib installs it for /usr/bin/python3 alone.
"""Time powers in every terminal emulator installed here, under a headless X server.

Each terminal runs powers N times, the terminals taking turns, every run in a
fresh window of 80x24 cells with the same font and standard input at
end-of-file. The time powers reports is read without touching its timed loop:
a preloaded tap copies the summary at the final flush, and the Windows build's
output is read from the pseudo-terminal under Wine's console. Prints a
Markdown table and writes it and a chart to the output directory
(terminals.md, terminals.png).

    bench/terminals.py [--runs N] [--only NAME,...] [--out DIR]
"""

import argparse
import errno
import fcntl
import importlib.util
import os
import platform
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
POWERS = os.path.join(ROOT, "build", "release", "powers")
POWERS_EXE = os.path.join(ROOT, "build", "windows", "powers.exe")
TAP = os.path.join(ROOT, "build", "bench", "summary_tap.so")
WINEPREFIX = os.path.join(ROOT, "build", "bench", "wineprefix")
OUT = os.path.join(ROOT, "build", "bench", "terminals")
ROWS = 10000
COLUMNS, LINES = 80, 24
FONT, POINTS = "DejaVu Sans Mono", 10
SCREEN, DPI = "1280x1024x24", 96
START_LIMIT = 30       # seconds for a terminal to start powers
CLOSE_LIMIT = 10       # seconds for it to close once powers has ended
SETTLE = 0.5           # seconds between the window showing and powers starting
POLL = 0.01
PTY_LIMIT = 1 << 24  # bytes read from a pseudo-terminal, against a flood
SUMMARY = re.compile(rb"Time = (\S+) seconds")
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
VERSION = re.compile(r"\d+(?:\.\d+)*[a-z]?")

# Runs inside the terminal: wait for the word to start, record the window's
# size in cells, then become powers with the tap preloaded and stdin at EOF.
WRAPPER = ('read -r go < "$1" && stty size > "$2" && '
           'exec env LD_PRELOAD="$3" SUMMARY_TAP_FILE="$4" "$5" < /dev/null')

GEOMETRY = f"{COLUMNS}x{LINES}"
SOFTWARE_GL = {"LIBGL_ALWAYS_SOFTWARE": "1"}


class Terminal:
    def __init__(self, key, title, package, programs, version, kind, argv=None, env=None):
        self.key, self.title, self.package = key, title, package
        self.programs, self.version_args, self.kind = programs, version, kind
        self.argv, self.env = argv, env or {}


# kind: "x" draws a window on the X server; "pty" runs in a pseudo-terminal
# this script reads; "wine" is the Windows build in Wine's console on one.
TERMINALS = [
    Terminal("xterm", "xterm", "xterm", ["xterm"], ["-version"], "x",
             lambda p, d: [p, "-fa", FONT, "-fs", str(POINTS), "-geometry", GEOMETRY, "-e"]),
    Terminal("st", "st", "stterm", ["stterm", "st"], ["-v"], "x",
             lambda p, d: [p, "-f", f"{FONT}:size={POINTS}", "-g", GEOMETRY, "-e"]),
    # -letsp -1: its cells would be a pixel wider than the others' with this font.
    Terminal("urxvt", "rxvt-unicode", "rxvt-unicode", ["urxvt", "rxvt-unicode"], ["-help"], "x",
             lambda p, d: [p, "-fn", f"xft:{FONT}:size={POINTS}", "-letsp", "-1", "+sb",
                           "-geometry", GEOMETRY, "-e"]),
    Terminal("alacritty", "alacritty", "alacritty", ["alacritty"], ["--version"], "x",
             lambda p, d: [p, "--config-file", os.devnull,
                           "-o", f'font.normal.family="{FONT}"', "-o", f"font.size={POINTS}",
                           "-o", f"window.dimensions.columns={COLUMNS}",
                           "-o", f"window.dimensions.lines={LINES}", "-e"],
             dict(SOFTWARE_GL, WINIT_X11_SCALE_FACTOR="1")),
    Terminal("kitty", "kitty", "kitty", ["kitty"], ["--version"], "x",
             lambda p, d: [p, "--config", "NONE", "-o", f"font_family={FONT}",
                           "-o", f"font_size={POINTS}", "-o", "remember_window_size=no",
                           "-o", f"initial_window_width={COLUMNS}c",
                           "-o", f"initial_window_height={LINES}c"],
             SOFTWARE_GL),
    # No status line, so that the pane has all 24 lines of the pseudo-terminal.
    Terminal("tmux", "tmux", "tmux", ["tmux"], ["-V"], "pty",
             lambda p, d: [p, "-S", os.path.join(d, "tmux"), "-f", os.devnull,
                           "set-option", "-g", "status", "off", ";", "new-session"],
             {"TERM": "xterm-256color"}),
    Terminal("wine", "Wine console (powers.exe)", "wine64", ["wine64", "/usr/lib/wine/wine64"],
             ["--version"], "wine", env={"WINEPREFIX": WINEPREFIX, "WINEDEBUG": "-all"}),
    Terminal("bare", "bare pseudo-terminal", None, [], [], "pty", lambda p, d: []),
]
BARE = "bare"


class Failed(Exception):
    pass


def which(names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def quiet(argv, env=None, timeout=START_LIMIT):
    """Standard output and error of a short command, or "" if it cannot run."""
    try:
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, env=env, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return result.stdout + result.stderr


def version(terminal, program):
    if terminal.key == BARE:
        return f"Linux {platform.release()}"
    found = VERSION.search(quiet([program, *terminal.version_args]).split("\n")[0])
    return found[0] if found else "?"


def build(powers, wine):
    steps = []
    if powers == POWERS:
        steps += [["cmake", "--preset", "release"], ["cmake", "--build", "--preset", "release"]]
    if wine:
        if not os.path.exists(os.path.join(ROOT, "build", "windows", "CMakeCache.txt")):
            steps.append(["cmake", "--preset", "windows"])
        steps.append(["cmake", "--build", "--preset", "windows", "--target", "powers"])
    os.makedirs(os.path.dirname(TAP), exist_ok=True)
    steps.append(["cc", "-O2", "-shared", "-fPIC", "-o", TAP,
                  os.path.join(ROOT, "bench", "summary_tap.c"), "-ldl"])
    for step in steps:
        if subprocess.run(step, cwd=ROOT, stdout=subprocess.DEVNULL).returncode != 0:
            raise Failed(f"building failed: {' '.join(step)}")


def start_xvfb(scratch):
    """A headless X server on a free display; returns it and its DISPLAY."""
    read_end, write_end = os.pipe()
    with open(os.path.join(scratch, "Xvfb.log"), "wb") as log:
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN,
                                   "-dpi", str(DPI), "-nolisten", "tcp"],
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  pass_fds=[write_end], start_new_session=True)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + START_LIMIT
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        data = os.read(read_end, 16)
        if not data:
            break
        number += data
    os.close(read_end)
    if not number.strip().isdigit():
        stop(server)
        raise Failed(f"Xvfb did not start: {last_said(os.path.join(scratch, 'Xvfb.log'))}")
    return server, ":" + number.decode().strip()


def stop(proc):
    """End a process this script started, and its process group."""
    if proc.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, None)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(wait)
            return
        except subprocess.TimeoutExpired:
            pass


class Pty:
    """A pseudo-terminal of 80x24 cells, drained into a file by a reader in C, so
    that no Python thread sets the pace of a terminal that draws nothing."""

    def __init__(self, path):
        controller, self.terminal = os.openpty()
        fcntl.ioctl(self.terminal, termios.TIOCSWINSZ, struct.pack("HHHH", LINES, COLUMNS, 0, 0))
        with open(path, "wb") as out:
            self.reader = subprocess.Popen(["head", "-c", str(PTY_LIMIT)], stdin=controller,
                                           stdout=out, stderr=subprocess.DEVNULL,
                                           start_new_session=True)
        os.close(controller)

    def close(self):
        try:
            self.reader.wait(CLOSE_LIMIT)
        except subprocess.TimeoutExpired:
            stop(self.reader)


def tail(path):
    """The last few kilobytes of a file, without terminal escapes."""
    try:
        with open(path, "rb") as file:
            file.seek(max(0, os.fstat(file.fileno()).st_size - 4096))
            return ESCAPE.sub(b"", file.read())
    except FileNotFoundError:
        return b""


def summary_in(path):
    found = SUMMARY.search(tail(path))
    return found[1] if found else None


def last_said(path):
    lines = tail(path).decode(errors="replace").strip().splitlines()
    return lines[-1].strip() if lines else ""


class Session:
    def __init__(self, scratch, powers, display, timeout):
        self.scratch, self.powers, self.display, self.timeout = scratch, powers, display, timeout
        self.count = 0
        self.pixels = {}
        self.env = {name: value for name, value in os.environ.items()
                    if not name.startswith(("XDG_", "TMUX", "KITTY", "ALACRITTY", "WINE"))}
        # No one's settings: a home of its own, an empty one.
        self.env["HOME"] = os.path.join(scratch, "home")
        os.mkdir(self.env["HOME"])
        self.env["LANG"] = "C.UTF-8"
        self.env.pop("LC_ALL", None)

    def run(self, terminal, program):
        """One run of powers in a fresh terminal; the seconds it reported."""
        self.count += 1
        scratch = os.path.join(self.scratch, str(self.count))
        os.mkdir(scratch)
        env = dict(self.env, **terminal.env)
        if terminal.kind == "x":
            env["DISPLAY"] = self.display
        # What the terminal (or, on a pseudo-terminal, the program in it) said.
        said = os.path.join(scratch, "said")
        if terminal.kind == "wine":
            argv, shown = [program, POWERS_EXE], said
        else:
            go, size, shown = (os.path.join(scratch, name) for name in ("go", "size", "tap"))
            os.mkfifo(go)
            argv = terminal.argv(program, scratch) + ["sh", "-c", WRAPPER, "sh", go, size, TAP,
                                                       shown, self.powers]
        pty = None
        if terminal.kind == "x":
            with open(said, "wb") as out:
                proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                        env=env, start_new_session=True)
        else:
            pty = Pty(said)
            stdin = subprocess.DEVNULL if terminal.kind == "wine" else pty.terminal
            proc = subprocess.Popen(argv, stdin=stdin, stdout=pty.terminal, stderr=pty.terminal,
                                    env=env, start_new_session=True)
            os.close(pty.terminal)
        try:
            if terminal.kind != "wine":
                start = self.ready(terminal, proc, go, said)
                if terminal.kind == "x":
                    self.window(terminal, proc, env)
                time.sleep(SETTLE)
                try:
                    os.write(start, b"go\n")
                except BrokenPipeError:
                    raise Failed(f"{terminal.title} ended before powers started: "
                                 f"{last_said(said) or 'it said nothing'}") from None
                finally:
                    os.close(start)
            seconds = self.summary(terminal, pty.reader if pty else proc, shown, said)
            if terminal.kind != "wine":
                with open(size) as file:
                    cells = file.read().split()
                if cells != [str(LINES), str(COLUMNS)]:
                    raise Failed(f"{terminal.title}: the window had "
                                 f"{'x'.join(reversed(cells))} cells, not {GEOMETRY}")
            return seconds
        finally:
            stop(proc)
            if terminal.key == "tmux" and os.path.exists(os.path.join(scratch, "tmux")):
                quiet([program, "-S", os.path.join(scratch, "tmux"), "kill-server"], env=env)
            if pty is not None:
                pty.close()

    def ready(self, terminal, proc, go, said):
        """Wait until the shell inside the terminal listens for the word to start."""
        deadline = time.monotonic() + START_LIMIT
        while True:
            try:
                return os.open(go, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as error:
                if error.errno != errno.ENXIO:
                    raise
            if proc.poll() is not None:
                raise Failed(f"{terminal.title} ended (status {proc.returncode}) before it "
                             f"started powers: {last_said(said) or 'it said nothing'}")
            if time.monotonic() > deadline:
                raise Failed(f"{terminal.title} did not start powers within {START_LIMIT} s")
            time.sleep(POLL)

    def window(self, terminal, proc, env):
        """Wait until the terminal's window is on the screen; note its size in pixels."""
        try:
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                    str(proc.pid)], capture_output=True, text=True, env=env,
                                   timeout=START_LIMIT).stdout.split()
        except subprocess.TimeoutExpired:
            found = []
        if not found:
            raise Failed(f"{terminal.title} showed no window within {START_LIMIT} s")
        shape = dict(re.findall(r"(WIDTH|HEIGHT)=(\d+)",
                                quiet(["xdotool", "getwindowgeometry", "--shell", found[0]], env)))
        if shape:
            self.pixels[terminal.key] = f"{shape['WIDTH']}x{shape['HEIGHT']}"

    def summary(self, terminal, proc, shown, said):
        """Wait for the summary to show, then for the terminal to close: for the
        process drawing it, or on a pseudo-terminal for its reader to end."""
        deadline = time.monotonic() + self.timeout
        while True:
            found = summary_in(shown)
            if found is None and proc.poll() is not None:
                time.sleep(POLL)
                found = summary_in(shown)
                if found is None:
                    raise Failed(f"{terminal.title}: the run ended without a summary: "
                                 f"{last_said(said) or 'nothing was said'}")
            if found is not None:
                break
            if time.monotonic() > deadline:
                raise Failed(f"{terminal.title}: no summary within {self.timeout:g} s")
            time.sleep(POLL)
        try:
            proc.wait(CLOSE_LIMIT)
        except subprocess.TimeoutExpired:
            pass
        return float(found)


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            cpu = re.search(r"model name\s*:\s*(.*)", info.read())[1]
    except (OSError, TypeError):
        pass
    system = platform.system()
    try:
        with open("/etc/os-release") as release:
            system = re.search(r'PRETTY_NAME="?([^"\n]*)', release.read())[1]
    except (OSError, TypeError):
        pass
    libc = " ".join(platform.libc_ver())
    return (f"{cpu}, {os.cpu_count()} cores, {platform.machine()}, {system}, "
            f"Linux {platform.release()}, {libc}")


def plural(count, noun):
    return f"{count} {noun}{'' if count == 1 else 's'}"


def ms(seconds):
    return f"{1000 * seconds:.0f}"


def table(results, versions):
    bare = statistics.median(results[BARE]) if BARE in results else None
    lines = ["| terminal | version | runs | reported time, ms: min / median / max | "
             "rows per second at the median | ratio to the bare pseudo-terminal |",
             "|---|---|---:|---:|---:|---:|"]
    for terminal in sorted((t for t in TERMINALS if t.key in results),
                           key=lambda t: statistics.median(results[t.key])):
        times = results[terminal.key]
        median = statistics.median(times)
        rate = f"{ROWS / median:,.0f}" if median > 0 else "—"
        ratio = f"{median / bare:.2f}" if bare else "—"
        lines.append(f"| {terminal.title} | {versions[terminal.key]} | {len(times)} | "
                     f"{ms(min(times))} / {ms(median)} / {ms(max(times))} | {rate} | {ratio} |")
    return lines


def chart(results, runs, path):
    import matplotlib
    import matplotlib.ticker
    matplotlib.use("Agg")
    from matplotlib import pyplot

    shown = sorted((t for t in TERMINALS if t.key in results),
                   key=lambda t: statistics.median(results[t.key]))
    # A reported 0 ms cannot sit on a log scale; it is drawn at half a millisecond.
    low = [max(0.5, 1000 * min(results[t.key])) for t in shown]
    mid = [max(0.5, 1000 * statistics.median(results[t.key])) for t in shown]
    high = [max(0.5, 1000 * max(results[t.key])) for t in shown]
    figure, axes = pyplot.subplots(figsize=(9, 1.2 + 0.5 * len(shown)))
    places = range(len(shown))
    axes.barh(places, mid, color=["0.6" if t.key == BARE else "tab:blue" for t in shown],
              xerr=[[m - lo for m, lo in zip(mid, low)], [h - m for m, h in zip(mid, high)]],
              capsize=4)
    for place, m, h in zip(places, mid, high):
        axes.text(h * 1.08, place, f"{m:.0f} ms", va="center")
    if BARE in results:
        floor = mid[[t.key for t in shown].index(BARE)]
        axes.axvline(floor, color="0.3", linestyle="--", linewidth=1,
                     label=f"floor: the bare pseudo-terminal's median, {floor:.0f} ms")
        axes.legend(loc="upper right", fontsize="small")
    axes.set_xscale("log")
    left, right = min(low) / 2, max(high) * 3
    axes.set_xlim(left, right)
    ticks = [m * 10 ** e for e in range(6) for m in (1, 2, 5) if left <= m * 10 ** e <= right]
    axes.set_xticks(ticks, [str(t) for t in ticks])
    axes.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    axes.set_yticks(list(places), [t.title for t in shown])
    axes.invert_yaxis()
    axes.set_xlabel("time powers reports, ms (log scale): bar at the median, line from min to max")
    axes.set_title(f"powers in each terminal: {plural(runs, 'run')} each, {GEOMETRY} cells, "
                   f"{FONT} {POINTS} pt")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    pyplot.close(figure)


def main():
    keys = [t.key for t in TERMINALS]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10, help="timed runs in each terminal (10)")
    parser.add_argument("--only", metavar="NAME,...",
                        help="these terminals alone, of: " + ",".join(keys))
    parser.add_argument("--out", metavar="DIR", default=OUT,
                        help="where terminals.md and terminals.png go (build/bench/terminals)")
    parser.add_argument("--timeout", type=float, default=60,
                        help="seconds a run may take to show its summary (60)")
    parser.add_argument("--powers", metavar="PROGRAM", default=POWERS,
                        help="the Linux program to run (build/release/powers, built first)")
    args = parser.parse_args()
    only = args.only.split(",") if args.only else keys
    unknown = [name for name in only if name not in keys]
    if unknown:
        parser.error(f"no terminal named {', '.join(unknown)}")
    if args.runs < 1:
        parser.error("--runs must be 1 or more")
    if importlib.util.find_spec("matplotlib") is None:
        sys.exit("terminals.py: the chart needs matplotlib: install python3-matplotlib and run "
                 "this with /usr/bin/python3")

    chosen, missing = [], []
    for terminal in (t for t in TERMINALS if t.key in only):
        program = which(terminal.programs) if terminal.programs else "bare"
        if not program:
            missing.append(f"{terminal.title} (not installed: package {terminal.package})")
        elif terminal.kind == "x" and not shutil.which("Xvfb"):
            missing.append(f"{terminal.title} (needs Xvfb: package xvfb)")
        elif terminal.kind == "x" and not shutil.which("xdotool"):
            missing.append(f"{terminal.title} (needs xdotool: package xdotool)")
        elif terminal.key == "wine" and not (os.path.exists(POWERS_EXE)
                                             or shutil.which("x86_64-w64-mingw32-g++")):
            missing.append(f"{terminal.title} (needs build/windows/powers.exe: "
                           "package g++-mingw-w64-x86-64 to build it)")
        else:
            chosen.append((terminal, program))
    if not chosen:
        sys.exit(f"terminals.py: none of these can run here: {', '.join(missing)}")

    server = None
    with tempfile.TemporaryDirectory(prefix="powers-terminals-") as scratch:
        try:
            powers = os.path.abspath(args.powers)
            if powers != POWERS and not os.access(powers, os.X_OK):
                raise Failed(f"{args.powers} is not a program")
            build(powers, any(t.key == "wine" for t, _ in chosen))
            for terminal, program in chosen:
                if terminal.key == "wine" and not os.path.isdir(WINEPREFIX):
                    print("making a Wine prefix in build/bench/wineprefix", file=sys.stderr)
                    quiet([program, "wineboot", "-i"], dict(os.environ, **terminal.env), 300)
            display = None
            if any(t.kind == "x" for t, _ in chosen):
                server, display = start_xvfb(scratch)
            session = Session(scratch, powers, display, args.timeout)
            versions = {t.key: version(t, program) for t, program in chosen}
            results = {t.key: [] for t, _ in chosen}
            # One run each first, not counted: a new Wine prefix, font caches and the
            # like are made then, and a terminal that cannot start stops us early.
            total = len(chosen) * (args.runs + 1)
            for number in range(args.runs + 1):
                turn = chosen[number % len(chosen):] + chosen[:number % len(chosen)]
                for terminal, program in turn:
                    seconds = session.run(terminal, program)
                    what = f"run {number}/{args.runs}" if number else "warm-up"
                    print(f"[{session.count}/{total}] {terminal.title}, {what}: {ms(seconds)} ms",
                          file=sys.stderr)
                    if number:
                        results[terminal.key].append(seconds)
        except Failed as failure:
            sys.exit(f"terminals.py: {failure}")
        except KeyboardInterrupt:
            sys.exit("terminals.py: interrupted")
        finally:
            if server is not None:
                stop(server)

    xvfb = re.search(r"(?:\d+:)?(\d[^-]*)", quiet(["dpkg-query", "-W", "-f", "${Version}", "xvfb"]))
    programs = os.path.relpath(powers, ROOT)
    if "wine" in results:
        programs += ", and build/windows/powers.exe under Wine"
    fixed = [f"Machine: {machine()}.",
             f"Program: {programs}; {plural(args.runs, 'timed run')} in each terminal after one "
             "warm-up run, the terminals taking turns.",
             f"Fixed: {GEOMETRY} cells in every terminal (read with stty in each run); a fresh "
             f"terminal for every run, powers starting {SETTLE:g} s after it is up; standard "
             "input at end-of-file; no user settings (an empty HOME); LANG=C.UTF-8."]
    if display:
        fixed.append(f"X terminals: Xvfb {xvfb[1] if xvfb else '?'} ({SCREEN}, {DPI} dpi, no "
                     f"window manager), {FONT} {POINTS} pt, each emulator's other defaults; "
                     "OpenGL ones on Mesa's software renderer. Window in pixels: " +
                     ", ".join(f"{t.title} {session.pixels[t.key]}" for t, _ in chosen
                               if t.key in session.pixels) + ".")
    fixed.append("Not fixed: each emulator's other defaults (scrollback, cursor, colours) and "
                 "its own way of drawing; the time ends when the terminal has read the last row, "
                 "not when it has drawn it; the bare pseudo-terminal and tmux's client are read "
                 "by head(1) and drawn by nothing; the Windows build has its own C runtime and "
                 "clock, and Wine's console in between.")
    lines = fixed + [""] + table(results, versions)
    if missing:
        lines += ["", "Left out: " + ", ".join(missing) + "."]
    print("\n".join(lines))
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "terminals.md"), "w") as file:
        file.write("\n".join(lines) + "\n")
    chart(results, args.runs, os.path.join(args.out, "terminals.png"))
    print(f"\nChart: {os.path.join(args.out, 'terminals.png')}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
