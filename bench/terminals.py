#!/usr/bin/python3
# Debian's own interpreter, not the first python3 on PATH: the chart needs
# matplotlib, and python3-matplotlib installs it for /usr/bin/python3 alone.
"""Time powers in every terminal emulator installed here: reported, parsed and drawn.

Each terminal runs powers N times, the terminals taking turns, every run in a
fresh window of 80x24 cells with the same font, under a headless X server. A
wrapper inside the terminal starts powers with a line feed waiting on its
standard input, so that it ends at its summary, and each run gives three
stages:

  reported  the time powers reports, copied by a preloaded tap at its last
            flush (the Windows build's is printed from the screen);
and, from the moment the wrapper starts powers:
  parsed    when the terminal has answered a Primary Device Attributes
            query written after powers ended;
  drawn     when a sentinel written with that query shows in the X server's
            framebuffer.

tmux and Wine's console run inside xterm. Prints a Markdown table and writes
it, and a chart where matplotlib is installed, to the output directory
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

import common
from common import POWERS, POWERS_EXE, READER, ROOT, TAP, WATCHER, WRAPPER, spread

WINEPREFIX = os.path.join(ROOT, "build", "bench", "wineprefix")
OUT = os.path.join(ROOT, "build", "bench", "terminals")
ROWS = 10000
COLUMNS, LINES = 80, 24
FONT, POINTS = "DejaVu Sans Mono", 10
SCREEN, DPI = "1280x1024x24", 96
PIXELS = round(POINTS * DPI / 72)  # the same font size, for the terminals that take pixels
START_LIMIT = 30       # seconds for a terminal to start the wrapper
CLOSE_LIMIT = 10       # seconds for it to close once the wrapper has ended
SETTLE = 0.5           # seconds between the window showing and powers starting
POLL = 0.01            # seconds between this script's own looks
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
VERSION = re.compile(r"(?:^|[\s(v-])(\d+(?:\.\d+)*[a-z]?)")
STAGES = ("reported", "parsed", "drawn")

GEOMETRY = f"{COLUMNS}x{LINES}"
SOFTWARE_GL = {"LIBGL_ALWAYS_SOFTWARE": "1"}
# Its window made to hold 80x24 cells of the font, and nothing else: no menu,
# tabs, scroll bar or size hint, and no size remembered from a run before.
QTERMINAL_SETTINGS = f"""[General]
AskOnExit=false
fontFamily={FONT}
fontSize={POINTS}
HideTabBarWithOneTab=true
MenuVisible=false
SavePosOnExit=false
SaveSizeOnExit=false
ScrollbarPosition=0
showTerminalSizeHint=false
TerminalMargin=0

[MainWindow]
fixedSize=@Size(646 416)
pos=@Point(0 0)
"""


class Terminal:
    """kind: "x" draws its own window on the X server; "inside" runs inside the
    outer X terminal; "bare" is a pseudo-terminal that the reader reads.
    argv(program, scratch) is the command line up to the command it runs."""

    def __init__(self, key, title, package, programs, version, kind, argv=None, env=None,
                 settings=None, windows=False, note=None):
        self.key, self.title, self.package = key, title, package
        self.programs, self.version_args, self.kind = programs, version, kind
        self.argv, self.env = argv or (lambda p, d: []), env or {}
        # Files written into the empty home before each run, by their paths in it.
        self.settings = settings or {}
        # The Windows build, whose summary is printed from the outer terminal's screen.
        self.windows = windows
        self.note = note


TERMINALS = [
    # Told where to print its screen when asked to: only the Windows build's run asks.
    Terminal("xterm", "xterm", "xterm", ["xterm"], ["-version"], "x",
             lambda p, d: [p, "-fa", FONT, "-fs", str(POINTS), "-geometry", GEOMETRY,
                           "-xrm", f"XTerm*printerCommand: cat > {os.path.join(d, 'screen')}",
                           "-xrm", "XTerm*printAttributes: 0", "-e"]),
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
    Terminal("zutty", "zutty", "zutty", ["zutty"], ["-help"], "x",
             lambda p, d: [p, "-font", FONT.replace(" ", ""), "-fontsize", str(PIXELS),
                           "-geometry", GEOMETRY, "-quiet", "-e"],
             SOFTWARE_GL),
    Terminal("mlterm", "mlterm", "mlterm", ["mlterm"], ["--version"], "x",
             lambda p, d: [p, "--deffont", FONT, "-w", str(PIXELS),
                           "--sb=false", "-g", GEOMETRY, "-e"]),
    Terminal("xfce4-terminal", "xfce4-terminal (VTE)", "xfce4-terminal", ["xfce4-terminal"],
             ["--version"], "x",
             lambda p, d: [p, "--disable-server", "--font", f"{FONT} {POINTS}",
                           "--geometry", GEOMETRY, "--hide-menubar", "--hide-toolbar",
                           "--hide-scrollbar", "-x"]),
    Terminal("qterminal", "qterminal", "qterminal", ["qterminal"], ["--version"], "x",
             lambda p, d: [p, "-e"],
             settings={".config/qterminal.org/qterminal.ini": QTERMINAL_SETTINGS}),
    # No status line, so that the pane has all 24 lines; -2: the outer
    # terminal has 256 colours, as the sentinel needs.
    Terminal("tmux", "tmux in xterm", "tmux", ["tmux"], ["-V"], "inside",
             lambda p, d: [p, "-2", "-S", os.path.join(d, "tmux"), "-f", os.devnull,
                           "set-option", "-g", "status", "off", ";", "new-session"],
             note="parsed is tmux's own reply, not xterm's; drawn is xterm's drawing of what "
                  "tmux's client wrote to it"),
    Terminal("wine", "Wine's console in xterm", "wine64",
             ["wine64", "/usr/lib/wine/wine64"], ["--version"], "inside",
             env={"WINEPREFIX": WINEPREFIX, "WINEDEBUG": "-all"}, windows=True,
             note="reported is read from xterm's screen, printed to a file after the run; "
                  "parsed and drawn are xterm's, after Wine has ended, and include Wine's "
                  "own start"),
    Terminal("bare", "bare pseudo-terminal", None, [], [], "bare",
             note="nothing draws it: drawn is when its reader, a plain C program that parses "
                  "nothing but the query, has read the query, and parsed is when the wrapper "
                  "has its answer"),
]
BARE = "bare"
OUTER = "xterm"


class Failed(Exception):
    pass


def which(names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def quiet(argv, env=None, timeout=START_LIMIT):
    """Standard output, or else standard error, of a short command, or "" if it cannot run."""
    try:
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, env=env, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return result.stdout.strip() or result.stderr


def version(terminal, program, env):
    if terminal.key == BARE:
        return f"Linux {platform.release()}"
    found = VERSION.search(quiet([program, *terminal.version_args], env).split("\n")[0])
    return found[1] if found else "?"


def start_xvfb(scratch):
    """A headless X server on a free display, its screen kept in a file; returns
    it, its DISPLAY and the file."""
    framebuffer = os.path.join(scratch, "framebuffer")
    os.mkdir(framebuffer)
    read_end, write_end = os.pipe()
    with open(os.path.join(scratch, "Xvfb.log"), "wb") as log:
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN,
                                   "-dpi", str(DPI), "-nolisten", "tcp", "-fbdir", framebuffer],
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
    return server, ":" + number.decode().strip(), os.path.join(framebuffer, "Xvfb_screen0")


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
    """A pseudo-terminal of 80x24 cells, read by the reader in C, so that no
    Python thread sets the pace of a terminal that draws nothing."""

    def __init__(self, path):
        controller, self.terminal = os.openpty()
        fcntl.ioctl(self.terminal, termios.TIOCSWINSZ, struct.pack("HHHH", LINES, COLUMNS, 0, 0))
        self.path = path
        with open(path, "wb") as out:
            self.reader = subprocess.Popen([READER], stdin=controller, stdout=out,
                                           stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(controller)

    def close(self):
        """When the reader read the end of the output, on the monotonic clock in
        nanoseconds, or None."""
        try:
            self.reader.wait(CLOSE_LIMIT)
        except subprocess.TimeoutExpired:
            stop(self.reader)
        with open(self.path) as file:
            found = re.search(r"^read (\d+)$", file.read(), re.M)
        return int(found[1]) if found else None


def tail(path):
    """The last few kilobytes of a file, without terminal escapes."""
    try:
        with open(path, "rb") as file:
            file.seek(max(0, os.fstat(file.fileno()).st_size - 4096))
            return ESCAPE.sub(b"", file.read())
    except FileNotFoundError:
        return b""


def last_said(path):
    lines = tail(path).decode(errors="replace").strip().splitlines()
    return lines[-1].strip() if lines else ""


def wait_for(what, limit):
    """What what() gives, once it gives something, or None after limit seconds."""
    deadline = time.monotonic() + limit
    while True:
        found = what()
        if found is not None or time.monotonic() > deadline:
            return found
        time.sleep(POLL)


def fields(path):
    """The wrapper's result, a name and its values a line, or None until it is written."""
    try:
        with open(path) as file:
            return {name: values for name, *values in
                    (line.split(" ", 1) if line.startswith("error ") else line.split()
                     for line in file.read().splitlines())}
    except FileNotFoundError:
        return None


class Session:
    def __init__(self, scratch, powers, display, framebuffer, outer, timeout):
        self.scratch, self.powers, self.display = scratch, powers, display
        self.framebuffer, self.outer, self.timeout = framebuffer, outer, timeout
        self.count = 0
        self.pixels = {}
        # The watcher's looks at the screen: how many, over how long, and their time.
        self.looks = self.looking = self.busy = 0
        self.env = {name: value for name, value in os.environ.items()
                    if not name.startswith(("XDG_", "TMUX", "KITTY", "ALACRITTY", "WINE"))}
        # No one's settings: a home of its own, an empty one.
        self.env["HOME"] = os.path.join(scratch, "home")
        os.mkdir(self.env["HOME"])
        self.env["LANG"] = "C.UTF-8"
        self.env.pop("LC_ALL", None)

    def run(self, terminal, program):
        """One run of powers in a fresh terminal; its stages in seconds, and the
        time of the wrapper's run that is not in the reported one."""
        self.count += 1
        scratch = os.path.join(self.scratch, str(self.count))
        os.mkdir(scratch)
        go, result, tap, screen, said = (os.path.join(scratch, name) for name in
                                         ("go", "result", "tap", "screen", "said"))
        os.mkfifo(go)
        env = dict(self.env, **terminal.env)
        for path, text in terminal.settings.items():
            path = os.path.join(env["HOME"], path)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as file:
                file.write(text)
        if terminal.windows:
            command = [WRAPPER, "-p", go, result, program, POWERS_EXE]
        else:
            command = [WRAPPER, go, result, f"LD_PRELOAD={TAP}", f"SUMMARY_TAP_FILE={tap}",
                       self.powers]
        pty = watcher = None
        if terminal.kind == BARE:
            pty = Pty(os.path.join(scratch, "read"))
            proc = subprocess.Popen(command, stdin=pty.terminal, stdout=pty.terminal,
                                    stderr=pty.terminal, env=env, start_new_session=True)
            os.close(pty.terminal)
        else:
            if terminal.kind == "inside":
                outer, outer_program = self.outer
                argv = outer.argv(outer_program, scratch) + terminal.argv(program, scratch)
            else:
                argv = terminal.argv(program, scratch)
            env["DISPLAY"] = self.display
            with open(said, "wb") as out:
                proc = subprocess.Popen(argv + command, stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=out, env=env, start_new_session=True)
        try:
            start = self.ready(terminal, proc, go, said)
            try:
                if pty is None:
                    region = self.window(terminal, proc, env)
                time.sleep(SETTLE)
                if pty is None:
                    watcher = self.watch(terminal, region)
                try:
                    os.write(start, b"go\n")
                except BrokenPipeError:
                    raise Failed(f"{terminal.title} ended before powers started: "
                                 f"{last_said(said) or 'it said nothing'}") from None
                done = self.result(terminal, proc, result, said)
                drawn = self.drawn(terminal, watcher) if watcher else None
            finally:
                os.close(start)
            if pty is not None:
                drawn = pty.close()
                pty = None
            try:
                proc.wait(CLOSE_LIMIT)
            except subprocess.TimeoutExpired:
                pass
            if terminal.windows:
                seconds = wait_for(lambda: common.reported(tail(screen)), CLOSE_LIMIT)
            else:
                seconds = common.reported(tail(tap))
            return self.stages(terminal, done, seconds, drawn, said)
        finally:
            for process in (proc, watcher):
                if process is not None:
                    stop(process)
            if terminal.key == "tmux" and os.path.exists(os.path.join(scratch, "tmux")):
                quiet([program, "-S", os.path.join(scratch, "tmux"), "kill-server"], env=env)
            if pty is not None:
                pty.close()

    def ready(self, terminal, proc, go, said):
        """Wait until the wrapper inside the terminal listens for the word to start."""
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
        """Wait until the terminal's window is on the screen; its place and size in pixels."""
        try:
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                    str(proc.pid)], capture_output=True, text=True, env=env,
                                   timeout=START_LIMIT).stdout.split()
        except subprocess.TimeoutExpired:
            found = []
        if not found:
            raise Failed(f"{terminal.title} showed no window within {START_LIMIT} s")
        shape = dict(re.findall(r"(X|Y|WIDTH|HEIGHT)=(\d+)",
                                quiet(["xdotool", "getwindowgeometry", "--shell", found[0]], env)))
        if len(shape) != 4:
            raise Failed(f"{terminal.title}: no place or size for its window")
        self.pixels[terminal.key] = f"{shape['WIDTH']}x{shape['HEIGHT']}"
        return [shape[name] for name in ("X", "Y", "WIDTH", "HEIGHT")]

    def watch(self, terminal, region):
        """The watcher of the window's pixels, once it has found no sentinel there."""
        watcher = subprocess.Popen([WATCHER, self.framebuffer, *region, str(int(self.timeout))],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if watcher.stdout.readline() != "clear\n":
            stop(watcher)
            raise Failed(f"{terminal.title}: the watcher did not start: "
                         f"{watcher.stderr.read().strip()}")
        return watcher

    def drawn(self, terminal, watcher):
        """When the sentinel showed, on the monotonic clock in nanoseconds."""
        try:
            out, err = watcher.communicate(timeout=self.timeout + CLOSE_LIMIT)
        except subprocess.TimeoutExpired:
            out, err = "", "it did not end"
        seen = dict(line.split() for line in out.splitlines())
        if watcher.returncode != 0 or "drawn" not in seen:
            raise Failed(f"{terminal.title}: the sentinel did not show within "
                         f"{int(self.timeout)} s {err.strip()}")
        self.looks += int(seen["looks"])
        self.looking += int(seen["drawn"]) - int(seen["began"])
        self.busy += int(seen["busy"])
        return int(seen["drawn"])

    def result(self, terminal, proc, path, said):
        """The wrapper's result, once it has written it."""
        def written():
            found = fields(path)
            if found is None and proc.poll() is not None:
                found = fields(path) or {}
            return found

        done = wait_for(written, self.timeout)
        if not done:
            raise Failed(f"{terminal.title}: the wrapper gave no result"
                         f"{'' if done is None else ' and ended'} within {self.timeout:g} s: "
                         f"{last_said(said) or 'nothing was said'}")
        if "error" in done:
            raise Failed(f"{terminal.title}: the wrapper failed: {done['error'][0]}")
        return done

    def stages(self, terminal, done, seconds, drawn, said):
        if done["size"] != [str(LINES), str(COLUMNS)]:
            raise Failed(f"{terminal.title}: the window had "
                         f"{'x'.join(reversed(done['size']))} cells, not {GEOMETRY}")
        if done["status"] != ["0"]:
            raise Failed(f"{terminal.title}: powers ended with status {done['status'][0]}")
        if seconds is None:
            raise Failed(f"{terminal.title}: the run ended without a summary: "
                         f"{last_said(said) or 'nothing was said'}")
        if drawn is None:
            raise Failed(f"{terminal.title}: the reader did not read the end of the output")
        origin = int(done["started"][0])
        answered = int(done["answered"][0]) if "answered" in done else None
        return {"reported": seconds,
                "parsed": None if answered is None else (answered - origin) / 1e9,
                "drawn": (drawn - origin) / 1e9,
                "outside": (int(done["ended"][0]) - origin) / 1e9 - seconds}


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
    return "—" if seconds is None else f"{1000 * seconds:.0f} ms"


def values(runs, stage):
    return [run[stage] for run in runs if run[stage] is not None]


def median(runs, stage):
    found = values(runs, stage)
    return statistics.median(found) if found else None


def by_drawn(results):
    return sorted((t for t in TERMINALS if t.key in results),
                  key=lambda t: median(results[t.key], "drawn"))


def cell(runs, stage):
    found = values(runs, stage)
    if not found:
        return "no reply"
    missing = len(runs) - len(found)
    return spread(found) + (f" ({len(found)} of {len(runs)})" if missing else "")


def table(results, versions):
    floor = median(results[BARE], "drawn") if BARE in results else None
    lines = ["| terminal | version | runs | reported, ms | parsed, ms | drawn, ms | "
             "rows per second at the median drawn | ratio to the floor |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for terminal in by_drawn(results):
        runs = results[terminal.key]
        drawn = median(runs, "drawn")
        rate = f"{ROWS / drawn:,.0f}" if drawn > 0 else "—"
        ratio = f"{drawn / floor:.2f}" if floor else "—"
        lines.append(f"| {terminal.title} | {versions[terminal.key]} | {len(runs)} | " +
                     " | ".join(cell(runs, stage) for stage in STAGES) + f" | {rate} | {ratio} |")
    return lines


def chart(results, runs, path):
    import matplotlib
    import matplotlib.ticker
    matplotlib.use("Agg")
    from matplotlib import pyplot

    shown = by_drawn(results)
    colours = {"reported": "tab:blue", "parsed": "tab:orange", "drawn": "tab:green"}
    meaning = {"reported": "reported: the time powers reports",
               "parsed": "parsed: the terminal has answered a query after the output",
               "drawn": "drawn: the end of the output is on the screen"}
    figure, axes = pyplot.subplots(figsize=(9, 1.4 + 0.55 * len(shown)))
    height = 0.26
    lowest, highest = [], []
    for offset, stage in zip((-height, 0, height), STAGES):
        places, low, mid, high = [], [], [], []
        for place, terminal in enumerate(shown):
            found = values(results[terminal.key], stage)
            if found:
                # A 0 ms cannot sit on a log scale; it is drawn at half a millisecond.
                low.append(max(0.5, 1000 * min(found)))
                mid.append(max(0.5, 1000 * statistics.median(found)))
                high.append(max(0.5, 1000 * max(found)))
                places.append(place + offset)
        axes.barh(places, mid, height, color=colours[stage], label=meaning[stage],
                  xerr=[[m - lo for m, lo in zip(mid, low)], [h - m for m, h in zip(mid, high)]],
                  capsize=2, error_kw={"linewidth": 0.8})
        for place, m, h in zip(places, mid, high):
            axes.text(h * 1.06, place, f"{m:.0f}", va="center", fontsize="x-small")
        lowest += low
        highest += high
    if BARE in results:
        floor = 1000 * median(results[BARE], "drawn")
        axes.axvline(floor, color="0.3", linestyle="--", linewidth=1,
                     label=f"floor: the bare pseudo-terminal's median drawn, {floor:.0f} ms")
    handles, labels = axes.get_legend_handles_labels()
    # The stages first, in their order, and the floor last.
    order = sorted(range(len(labels)), key=lambda i: labels[i].startswith("floor"))
    axes.legend([handles[i] for i in order], [labels[i] for i in order], loc="upper center", bbox_to_anchor=(0.5, -0.06 - 0.5 / len(shown)), ncol=2,
                fontsize="small", frameon=False)
    axes.set_xscale("log")
    left, right = min(lowest) / 2, max(highest) * 3
    axes.set_xlim(left, right)
    ticks = [m * 10 ** e for e in range(6) for m in (1, 2, 5) if left <= m * 10 ** e <= right]
    axes.set_xticks(ticks, [str(t) for t in ticks])
    axes.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    axes.set_yticks(list(range(len(shown))), [t.title for t in shown])
    axes.invert_yaxis()
    axes.set_xlabel("ms (log scale): bar at the median, line from min to max")
    axes.set_title(f"powers in each terminal: {plural(runs, 'run')} each, {GEOMETRY} cells, "
                   f"{FONT} {POINTS} pt")
    figure.tight_layout()
    figure.savefig(path, dpi=100, bbox_inches="tight")
    pyplot.close(figure)


def notes(session, results, versions, runs, programs, display, chosen):
    """What is fixed and what is not, for the lines above the table."""
    xvfb = re.search(r"(?:\d+:)?(\d[^-]*)", quiet(["dpkg-query", "-W", "-f", "${Version}", "xvfb"]))
    lines = [f"Machine: {machine()}.",
             f"Program: {programs}; {plural(runs, 'timed run')} in each terminal after one "
             "warm-up run, the terminals taking turns.",
             f"Fixed: {GEOMETRY} cells in every terminal (read by the wrapper in each run); a "
             f"fresh terminal for every run, powers starting {SETTLE:g} s after it is up, with a "
             "line feed waiting on its standard input; no user settings (an empty HOME); "
             "LANG=C.UTF-8."]
    if display:
        windows = [f"{t.title} {session.pixels[t.key]}" for t, _ in chosen
                   if t.key in session.pixels and t.kind == "x"]
        lines.append(f"X terminals: Xvfb {xvfb[1] if xvfb else '?'} ({SCREEN}, {DPI} dpi, no "
                     f"window manager), {FONT} {POINTS} pt ({PIXELS} pixels for zutty and "
                     "mlterm, which take whole pixels), each emulator's other defaults; OpenGL "
                     "ones on Mesa's software renderer." +
                     (f" Window in pixels: {', '.join(windows)}." if windows else ""))
    inside = [t.title.split(" in ")[0] for t, _ in chosen if t.kind == "inside"]
    if inside:
        lines.append(f"{' and '.join(inside)} {'runs' if len(inside) == 1 else 'run'} inside "
                     f"xterm {versions[OUTER]}, set up as in its own row.")
    lines.append("Stages: reported is the time powers reports, from its first clock reading to "
                 "its second; parsed and drawn are from the moment the wrapper starts powers. "
                 "Parsed is when the terminal has answered a Primary Device Attributes query "
                 "written after powers ended: it answers only once it has parsed all that came "
                 "before. Drawn is when a sentinel written just before the query, two cells in a "
                 "colour nothing else has, shows in Xvfb's framebuffer.")
    if session.looks:
        lines.append(f"Drawn is the end of the first look at the window's pixels that found the "
                     f"sentinel, so it is late by up to one look: the watcher looked every "
                     f"{session.looking / session.looks / 1e6:.2f} ms, a look taking "
                     f"{session.busy / session.looks / 1e6:.2f} ms. What it cannot see: Xvfb has "
                     "no vertical refresh, so drawn is when the pixels are in the framebuffer, not "
                     "when a monitor would show them; and a terminal that skips frames is seen in "
                     "its last one only.")
    outside = {key: statistics.median(run["outside"] for run in results[key])
               for key in (BARE, "wine") if key in results}
    if outside:
        lines.append("Between the wrapper starting powers and powers' first reading, and from its "
                     "second to its end (a fork, an exec, the dynamic loader with the tap, the C "
                     "library's start and exit), the median run spent " +
                     "; ".join(f"{1000 * seconds:.1f} ms outside the reported time on the "
                               + ("bare pseudo-terminal" if key == BARE else
                                  "Windows build, Wine's start and end among it")
                               for key, seconds in outside.items()) + ".")
    lines.append("Not fixed: each emulator's other defaults (scrollback, cursor, colours) and "
                 "its own way of drawing; the Windows build has its own C runtime and clock, "
                 "and Wine's console in between.")
    return lines


def main():
    keys = [t.key for t in TERMINALS]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10, help="timed runs in each terminal (10)")
    parser.add_argument("--only", metavar="NAME,...",
                        help="these terminals alone, of: " + ",".join(keys))
    parser.add_argument("--out", metavar="DIR", default=OUT,
                        help="where terminals.md and terminals.png go (build/bench/terminals)")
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

    outer_program = which(next(t for t in TERMINALS if t.key == OUTER).programs)
    chosen, missing = [], []
    for terminal in (t for t in TERMINALS if t.key in only):
        program = which(terminal.programs) if terminal.programs else "bare"
        if not program:
            missing.append(f"{terminal.title} (not installed: package {terminal.package})")
        elif terminal.kind != BARE and not shutil.which("Xvfb"):
            missing.append(f"{terminal.title} (needs Xvfb: package xvfb)")
        elif terminal.kind != BARE and not shutil.which("xdotool"):
            missing.append(f"{terminal.title} (needs xdotool: package xdotool)")
        elif terminal.kind == "inside" and not outer_program:
            missing.append(f"{terminal.title} (runs inside xterm: package xterm)")
        elif terminal.windows and not (os.path.exists(POWERS_EXE)
                                       or shutil.which("x86_64-w64-mingw32-g++")):
            missing.append(f"{terminal.title} (needs {os.path.relpath(POWERS_EXE, ROOT)}: "
                           "package g++-mingw-w64-x86-64 to build it)")
        else:
            chosen.append((terminal, program))
    for line in missing:
        print(f"terminals.py: left out: {line}", file=sys.stderr)
    if not chosen:
        sys.exit("terminals.py: none of these can run here")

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
            for terminal, program in chosen:
                if terminal.windows:
                    ends.append(start_wine(terminal, program))
            display = framebuffer = None
            if any(t.kind != BARE for t, _ in chosen):
                server, display, framebuffer = start_xvfb(scratch)
                ends.append(lambda: stop(server))
            outer = next(t for t in TERMINALS if t.key == OUTER), outer_program
            session = Session(scratch, powers, display, framebuffer, outer, args.timeout)
            env = dict(session.env, DISPLAY=display or "")
            versions = {t.key: version(t, program, env) for t, program in chosen}
            if any(t.kind == "inside" for t, _ in chosen):
                versions.setdefault(OUTER, version(*outer, env))
            results = {t.key: [] for t, _ in chosen}
            # One run each first, not counted: a new Wine prefix, font caches and the
            # like are made then, and a terminal that cannot start stops us early.
            total = len(chosen) * (args.runs + 1)
            for number in range(args.runs + 1):
                turn = chosen[number % len(chosen):] + chosen[:number % len(chosen)]
                for terminal, program in turn:
                    stages = session.run(terminal, program)
                    what = f"run {number}/{args.runs}" if number else "warm-up"
                    shown = ", ".join(f"{stage} {ms(stages[stage])}" for stage in STAGES)
                    print(f"[{session.count}/{total}] {terminal.title}, {what}: {shown}",
                          file=sys.stderr)
                    if number:
                        results[terminal.key].append(stages)
        except Failed as failure:
            sys.exit(f"terminals.py: {failure}")
        except KeyboardInterrupt:
            sys.exit("terminals.py: interrupted")
        finally:
            for end in reversed(ends):
                end()

    programs = os.path.relpath(powers, ROOT)
    if "wine" in results:
        programs += f", and {os.path.relpath(POWERS_EXE, ROOT)} under Wine"
    lines = notes(session, results, versions, args.runs, programs, display, chosen)
    lines += ["", "Each stage in milliseconds: min / median / max.", ""]
    lines += table(results, versions)
    special = [f"- {t.title}: {t.note}." for t in by_drawn(results) if t.note]
    special += [f"- {t.title}: no reply in some or all runs: the terminal did not answer the "
                "query within the wrapper's limit, so those runs have no parsed stage."
                for t in by_drawn(results)
                if len(values(results[t.key], "parsed")) < len(results[t.key])]
    if special:
        lines += [""] + special
    if missing:
        lines += ["", "Left out: " + ", ".join(missing) + "."]
    print("\n".join(lines))
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "terminals.md"), "w") as file:
        file.write("\n".join(lines) + "\n")
    png = os.path.join(args.out, "terminals.png")
    if importlib.util.find_spec("matplotlib") is not None:
        chart(results, args.runs, png)
        print(f"\nChart: {png}", file=sys.stderr)
    else:
        print("terminals.py: chart left out: it needs matplotlib (package python3-matplotlib, "
              "for /usr/bin/python3)", file=sys.stderr)
    return 0


def start_wine(terminal, program):
    """A Wine server kept running for the whole session, so that no run pays for
    starting one, with the prefix made the first time; returns what ends it."""
    env = dict(os.environ, **terminal.env)
    wineserver = which(["wineserver", os.path.join(os.path.dirname(program), "wineserver")])
    if not wineserver:
        raise Failed("no wineserver beside wine64")
    new = not os.path.exists(os.path.join(WINEPREFIX, "system.reg"))
    os.makedirs(WINEPREFIX, exist_ok=True)
    server = subprocess.Popen([wineserver, "--foreground", "--persistent"], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    if new:
        print("making a Wine prefix in build/bench/wineprefix", file=sys.stderr)
        # Not on pipes: the services it starts would hold them open.
        subprocess.run([program, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def end():
        quiet([wineserver, "--kill"], env)
        stop(server)
    return end


if __name__ == "__main__":
    sys.exit(main())
