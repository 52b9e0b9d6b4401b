"""One run of powers in one terminal, and the servers the terminals need: a
headless X server, a headless Wayland compositor run as an unprivileged user,
and Wine's server."""

import errno
import fcntl
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import termios
import time

import common
from catalogue import BARE, COLUMNS, DPI, GEOMETRY, LINES, OUTPUT, SCREEN, SETTLE, WINEPREFIX
from common import POWERS_EXE, READER, SCREENCOPY, TAP, WATCHER, WRAPPER

START_LIMIT = 30  # seconds for a terminal or a server to start
CLOSE_LIMIT = 10  # seconds for a terminal to close once the wrapper has ended
POLL = 0.01       # seconds between this script's own looks
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
# Who runs the compositor and its clients when the benchmark is root: sway
# will not run as root.
NOBODY = 65534
# Floating windows take the size they ask for; no borders, no bar, no X.
SWAY_CONFIG = f"""output HEADLESS-1 mode --custom {OUTPUT}
xwayland disable
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
"""
SWAY_GET_TREE = 4


class Failed(Exception):
    pass


def quiet(argv, env=None, timeout=START_LIMIT):
    """Standard output, or else standard error, of a short command, or "" if it cannot run."""
    try:
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, env=env, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return result.stdout.strip() or result.stderr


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


class Sway:
    """sway on its headless backend with the pixman renderer, run with its
    clients as an unprivileged user when this script is root, with a runtime
    directory that user owns. end() ends it, and any process still holding
    its runtime directory in its environment."""

    def __init__(self, scratch):
        self.user = []
        if os.geteuid() == 0:
            self.user = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        self.runtime = os.path.join(scratch, "runtime")
        self.home = os.path.join(scratch, "wayland-home")
        for path in (self.runtime, self.home):
            os.mkdir(path, 0o700)
            self.own(path)
        config = os.path.join(scratch, "sway.config")
        with open(config, "w") as file:
            file.write(SWAY_CONFIG)
        self.env = {name: value for name, value in os.environ.items()
                    if name not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK")}
        self.env.update(XDG_RUNTIME_DIR=self.runtime, HOME=self.home)
        self.log = os.path.join(scratch, "sway.log")
        with open(self.log, "wb") as log:
            self.server = subprocess.Popen(
                self.user + ["sway", "--config", config],
                env=dict(self.env, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                         WLR_LIBINPUT_NO_DEVICES="1"),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=self.home,
                start_new_session=True)
        try:
            names = wait_for(self.sockets, START_LIMIT)
            if not names:
                raise Failed(f"sway did not start: {last_said(self.log) or 'it said nothing'}")
        except BaseException:
            self.end()
            raise
        self.env["WAYLAND_DISPLAY"], self.ipc = names

    def own(self, path):
        if self.user:
            os.chown(path, NOBODY, NOBODY)

    def sockets(self):
        """The compositor's socket and its IPC socket, once both are there."""
        if self.server.poll() is not None:
            raise Failed(f"sway ended (status {self.server.returncode}): "
                         f"{last_said(self.log) or 'it said nothing'}")
        names = os.listdir(self.runtime)
        wayland = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
        ipc = [n for n in names if n.startswith("sway-ipc.")]
        if wayland and ipc:
            return wayland[0], os.path.join(self.runtime, ipc[0])
        return None

    def tree(self):
        """sway's tree of outputs and windows, by its IPC."""
        with socket.socket(socket.AF_UNIX) as ipc:
            ipc.settimeout(START_LIMIT)
            ipc.connect(self.ipc)
            ipc.sendall(b"i3-ipc" + struct.pack("=II", 0, SWAY_GET_TREE))
            header = b""
            while len(header) < 14:
                header += ipc.recv(14 - len(header))
            length, _ = struct.unpack("=II", header[6:])
            body = b""
            while len(body) < length:
                body += ipc.recv(length - len(body))
        return json.loads(body)

    def window(self, pid):
        """The place and size of the window of the client with this pid, or None."""
        nodes = [self.tree()]
        while nodes:
            node = nodes.pop()
            rect = node.get("rect", {})
            if node.get("pid") == pid and rect.get("width") and rect.get("height"):
                return [rect["x"], rect["y"], rect["width"], rect["height"]]
            nodes += node.get("nodes", []) + node.get("floating_nodes", [])
        return None

    def version(self):
        found = re.search(r"(\d+(?:\.\d+)+)", quiet(["sway", "--version"]))
        return found[1] if found else "?"

    def end(self):
        stop(self.server)
        for pid in holding(f"XDG_RUNTIME_DIR={self.runtime}"):
            print(f"terminals.py: process {pid} was left behind; ending it", file=sys.stderr)
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def holding(variable):
    """The processes with this NAME=VALUE in their environment."""
    found = []
    for pid in (int(name) for name in os.listdir("/proc") if name.isdigit()):
        try:
            with open(f"/proc/{pid}/environ", "rb") as file:
                if variable.encode() in file.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            pass
    return found


def start_wine(terminal, program):
    """A Wine server kept running for the whole session, so that no run pays for
    starting one, with the prefix made the first time; returns what ends it."""
    env = dict(os.environ, **terminal.env)
    wineserver = common.which(["wineserver",
                               os.path.join(os.path.dirname(program), "wineserver")])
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


class Session:
    """Runs powers in fresh terminals, one run at a time, and keeps what each
    run saw of the windows and the watchers."""

    def __init__(self, scratch, powers, timeout, outer, x=None, sway=None):
        self.scratch, self.timeout, self.outer = scratch, timeout, outer
        self.powers, self.wrapper, self.tap, self.screencopy = reachable(
            scratch, sway.user if sway else [], [powers, WRAPPER, TAP, SCREENCOPY])
        # x: the X server's DISPLAY and framebuffer; sway: the compositor.
        self.x, self.sway = x, sway
        self.count = 0
        self.pixels = {}
        # The watchers' looks, by display server: how many, over how long, and their time.
        self.looks = {"x": [0, 0, 0], "wayland": [0, 0, 0]}
        self.env = {name: value for name, value in os.environ.items()
                    if not name.startswith(("XDG_", "TMUX", "KITTY", "ALACRITTY", "WINE",
                                            "WAYLAND", "SWAYSOCK"))}
        # No one's settings: a home of its own, an empty one.
        self.env["HOME"] = os.path.join(scratch, "home")
        os.mkdir(self.env["HOME"])
        self.env["LANG"] = "C.UTF-8"
        self.env.pop("LC_ALL", None)
        self.env.pop("DISPLAY", None)

    def environment(self, terminal):
        """The environment a terminal starts in, and what goes before its command."""
        env = dict(self.env, **terminal.env)
        if terminal.display == "x":
            env["DISPLAY"] = self.x[0]
        elif terminal.display == "wayland":
            env.update(HOME=self.sway.home, XDG_RUNTIME_DIR=self.sway.runtime,
                       WAYLAND_DISPLAY=self.sway.env["WAYLAND_DISPLAY"])
            return env, self.sway.user
        return env, []

    def run(self, terminal, program):
        """One run of powers in a fresh terminal; its stages in seconds, and the
        time of the wrapper's run that is not in the reported one."""
        self.count += 1
        scratch = os.path.join(self.scratch, str(self.count))
        os.mkdir(scratch)
        go, result, tap, screen, said = (os.path.join(scratch, name) for name in
                                         ("go", "result", "tap", "screen", "said"))
        os.mkfifo(go)
        env, user = self.environment(terminal)
        if user:
            self.sway.own(scratch)
        for path, text in terminal.settings.items():
            path = os.path.join(env["HOME"], path)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as file:
                file.write(text)
        if terminal.windows:
            command = [self.wrapper, "-p", go, result, program, POWERS_EXE]
        else:
            command = [self.wrapper, go, result, f"LD_PRELOAD={self.tap}",
                       f"SUMMARY_TAP_FILE={tap}", self.powers]
        pty = watcher = None
        if terminal.kind == BARE:
            pty = Pty(os.path.join(scratch, "read"))
            proc = subprocess.Popen(command, stdin=pty.terminal, stdout=pty.terminal,
                                    stderr=pty.terminal, env=env, start_new_session=True)
            os.close(pty.terminal)
        else:
            argv = terminal.argv(program, scratch)
            if terminal.kind == "inside":
                outer, outer_program = self.outer
                argv = outer.argv(outer_program, scratch) + argv
            # In the run's own directory: foot ends at once in one it may not
            # enter, as the Wayland terminals' user may not enter root's home.
            with open(said, "wb") as out:
                proc = subprocess.Popen(user + argv + command, stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=out, env=env, cwd=scratch,
                                        start_new_session=True)
        try:
            start = self.ready(terminal, proc, go, said)
            try:
                if pty is None:
                    region = self.window(terminal, proc, env)
                time.sleep(SETTLE)
                if pty is None and terminal.draws:
                    watcher = self.watch(terminal, region, env, user)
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
        if terminal.display == "wayland":
            shape = wait_for(lambda: self.sway.window(proc.pid), START_LIMIT)
            if not shape:
                raise Failed(f"{terminal.title} showed no window within {START_LIMIT} s")
        else:
            try:
                found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                        str(proc.pid)], capture_output=True, text=True, env=env,
                                       timeout=START_LIMIT).stdout.split()
            except subprocess.TimeoutExpired:
                found = []
            if not found:
                raise Failed(f"{terminal.title} showed no window within {START_LIMIT} s")
            named = dict(re.findall(r"(X|Y|WIDTH|HEIGHT)=(\d+)", quiet(
                ["xdotool", "getwindowgeometry", "--shell", found[0]], env)))
            if len(named) != 4:
                raise Failed(f"{terminal.title}: no place or size for its window")
            shape = [int(named[name]) for name in ("X", "Y", "WIDTH", "HEIGHT")]
        self.pixels[terminal.key] = f"{shape[2]}x{shape[3]}"
        return [str(n) for n in shape]

    def watch(self, terminal, region, env, user):
        """The watcher of the window's pixels, once it has found no sentinel there."""
        if terminal.display == "wayland":
            argv = user + [self.screencopy, *region, str(int(self.timeout))]
        else:
            argv = [WATCHER, self.x[1], *region, str(int(self.timeout))]
        watcher = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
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
        looks = self.looks[terminal.display]
        looks[0] += int(seen["looks"])
        looks[1] += int(seen["drawn"]) - int(seen["began"])
        looks[2] += int(seen["busy"])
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
        if drawn is None and terminal.kind == BARE:
            raise Failed(f"{terminal.title}: the reader did not read the end of the output")
        origin = int(done["started"][0])
        answered = int(done["answered"][0]) if "answered" in done else None
        return {"reported": seconds,
                "parsed": None if answered is None else (answered - origin) / 1e9,
                "drawn": None if drawn is None else (drawn - origin) / 1e9,
                "outside": (int(done["ended"][0]) - origin) / 1e9 - seconds}


def reachable(scratch, user, paths):
    """The programs, or where the unprivileged user cannot run them where
    they are (a tree in root's home, say), copies of them in the scratch
    directory."""
    if not user or all(subprocess.run(user + ["test", "-r", path, "-a", "-x", path]).returncode == 0
                       for path in paths):
        return paths
    programs = os.path.join(scratch, "programs")
    os.mkdir(programs, 0o755)
    return [shutil.copy2(path, programs) for path in paths]

