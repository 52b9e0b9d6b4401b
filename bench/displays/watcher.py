"""The one reader of what a watcher of the screen (bench/programs/watch_*.c)
says, a line at a time, for the runs, the calibration and watch_delay.py;
and of what the Wayland watcher says of its compositor."""

import os
import re
import select
import signal
import statistics
import subprocess
import tempfile
import time

from displays.processes import CLOSE_LIMIT, START_LIMIT, Failed, stop

WATCHER_ERROR = 2  # its status where it could not look: a line on standard error says why
# What the Wayland watcher says of its compositor with -p: a global it
# offers, with its version; an output, its mode and refresh rate in mHz.
GLOBAL = re.compile(r"^global (\S+) (\d+)$", re.M)
OUTPUT = re.compile(r"^output (\S+) (\S+) (-?\d+)$", re.M)
# What a watcher says once it has ended, a line each, as numbers.
COUNTS = ("looks", "looked", "stamps", "sequence")


def numbers(words):
    """A line's numbers after its first word; "-" for one it has not."""
    return [None if word == "-" else int(word) for word in words[1:]]


def compositor_said(said):
    """What the Wayland watcher said of its compositor with -p: its globals,
    by interface, with their versions; and its outputs, each its name, its
    mode and its refresh rate in Hz, None where it says none."""
    return dict(GLOBAL.findall(said)), [
        {"output": name, "mode": mode, "refresh": int(rate) / 1000 if int(rate) else None}
        for name, mode, rate in OUTPUT.findall(said)]


class Lines:
    """The lines a pipe gives, as they come, each within a limit (None: for
    as long as it takes), as lists of words."""

    def __init__(self, pipe):
        self.fd, self.held, self.ended = pipe.fileno(), b"", False

    def next(self, limit=START_LIMIT):
        """The next line's words, or None once the pipe has ended; Failed
        where nothing more comes within limit."""
        deadline = None if limit is None else time.monotonic() + limit
        while b"\n" not in self.held and not self.ended:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            if not select.select([self.fd], [], [], left)[0]:
                raise Failed(f"nothing came within {limit:g} s")
            data = os.read(self.fd, 4096)
            self.ended = not data
            self.held += data
        if not self.held:
            return None
        line, _, self.held = self.held.partition(b"\n")
        return line.decode(errors="replace").split()


class Watcher:
    """A watcher of the screen, once its first look has not found the
    sentinel ("clear"), idle until the sentinel is due. why(): what the
    display can say of a window the sentinel did not show in; where: what
    it looks at. due: where the word that arms it comes from, the run's
    FIFO; else due() sends it. fds: descriptors it inherits, closed here
    once it has them. Once it has ended: frames, each sighting's numbers
    (the end of the look that saw it, on the monotonic clock in ns, and
    what else its watcher says of it); and each of COUNTS its watcher says,
    as a list of numbers: looks, the frames it looked at before the word
    and after, and those of the screen cast watcher."""

    def __init__(self, argv, env, name, where, why=lambda: "", due=None, fds=()):
        self.name, self.where, self.why = name, where, why
        self.frames, self.heard_lines = [], []
        for word in COUNTS:
            setattr(self, word, None)
        # Unbuffered, so that what the first lines leave stays in the pipe
        # for whoever reads it next; what it says on error, in a file, so
        # that it never waits for room to say it.
        self.errors = tempfile.TemporaryFile()
        try:
            self.proc = subprocess.Popen(argv, env=env,
                                         stdin=subprocess.PIPE if due is None else due,
                                         stdout=subprocess.PIPE, stderr=self.errors, bufsize=0,
                                         pass_fds=fds, start_new_session=True)
        finally:
            for fd in fds:
                os.close(fd)
        self.lines = Lines(self.proc.stdout)
        try:
            self.started()
        except Failed:
            stop(self.proc)
            said = self.said() or f"it ended with status {self.proc.returncode}"
            self.stop()
            raise Failed(f"{name} did not start: {said}") from None
        except BaseException:
            self.stop()  # a signal while it starts: it goes too
            raise

    def started(self):
        """Its first lines, however long its first look takes; Failed where
        they are not what a watcher that has started says."""
        if self.lines.next(None) != ["clear"]:
            raise Failed("no clear")

    def due(self):
        """Arm it for one sighting: the sentinel is about to show. One that
        has ended already is read as it ended."""
        try:
            self.proc.stdin.write(b"due\n")
        except BrokenPipeError:
            pass

    def end(self):
        """Tell it to end as at its limit: the screen cast watcher then says
        what it saw; the others end at once."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def said(self):
        """What it said on its standard error."""
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace").strip()

    def heard(self, seconds):
        """When the sentinel showed, each time, on the monotonic clock in ns,
        and what it said on its standard error, once it has ended, or been
        told to end after seconds and ended CLOSE_LIMIT later. Its standard
        input stays open until it ends: its end would end it."""
        deadline, told = time.monotonic() + seconds, 0
        while True:
            try:
                line = self.lines.next(max(0.0, deadline - time.monotonic()))
            except Failed:
                # Told to end, then ended; what it said by then is all.
                if told == 2:
                    break
                if told == 0:
                    self.end()
                else:
                    stop(self.proc)
                told, deadline = told + 1, time.monotonic() + CLOSE_LIMIT
                continue
            if line is None:
                break
            self.heard_lines.append(line)
        self.proc.wait()
        self.frames = [numbers(line) for line in self.heard_lines if line[:1] == ["drawn"]]
        for word in COUNTS:
            found = [numbers(line) for line in self.heard_lines if line[:1] == [word]]
            setattr(self, word, found[0] if found else None)
        return [self.timed(frame) for frame in self.frames], self.said()

    def timed(self, frame):
        """A sighting's time: the end of the look that saw it."""
        return frame[0]

    def sightings(self, seconds):
        """When the sentinel showed, each time it did; Failed if it never did."""
        seen, err = self.heard(seconds + CLOSE_LIMIT)
        if self.proc.returncode == WATCHER_ERROR:
            raise Failed(f"{self.name} failed: {err or 'it said nothing'}")
        if not seen:
            looked = f" ({self.looked[0]} frames looked at)" if self.looked else ""
            reason = self.why() or err or ("" if self.proc.returncode == 1 else "it did not end")
            raise Failed(f"{self.name}: the sentinel did not show within {seconds:g} s "
                         f"in {self.where}{looked}" + (f": {reason}" if reason else ""))
        return seen

    def drawn(self, seconds):
        return self.sightings(seconds)[0]

    def facts(self):
        """What the data keeps of its looks, once it has ended."""
        return {"looks": self.looks} if self.looks else {}

    def stop(self):
        stop(self.proc)
        for pipe in (self.proc.stdin, self.proc.stdout):
            if pipe:
                pipe.close()
        self.errors.close()


class StreamWatcher(Watcher):
    """A screen cast watcher of one run or one calibration, read as every
    watcher is. stamped: whether a sighting is timed by the frame's own
    stamp, else by the end of the look that saw it. stream: what it said of
    the stream and of the PipeWire server. Once it has ended: frames, each
    sighting's (seen, arrived, the frame's own time or None), on the
    monotonic clock in ns; looked, its looks' count and nanoseconds; stamps,
    the frames with a stamp, those whose stamp cannot be on the monotonic
    clock, and the least and most from a stamp to its frame's arrival, ns;
    sequence, the frames with a sequence number and the frames dropped."""

    def __init__(self, argv, env, fds, name, where, due=None, stamped=False):
        self.stamped, self.monitor, self.stream = stamped, None, None
        super().__init__(argv, env, name, where, due=due, fds=fds)

    def started(self):
        super().started()
        said, server = self.lines.next(None), self.lines.next(None)
        if not said or said[0] != "stream" or not server or server[0] != "pipewire":
            raise Failed("no stream")
        self.stream = dict(zip(("format", "size", "rate", "memory"), said[1:]),
                           pipewire=server[1])

    def on_the_clock(self):
        """Whether every frame's stamp can be on the monotonic clock: no
        later than the frame came, and no more than a second before."""
        return bool(self.stamps and self.stamps[0] and not self.stamps[1])

    def timed(self, frame):
        """A sighting's time: its frame's stamp where sightings are so timed
        and the stamps are on the monotonic clock; else the end of the look.
        A stamp missing or off the clock there fails the run."""
        seen, _, stamp = frame
        if not self.stamped:
            return seen
        if stamp is None or not self.on_the_clock():
            raise Failed(f"{self.name}: the stream's stamps left the monotonic clock "
                         f"(stamps {self.stamps}, the sighting's {stamp})")
        return stamp

    def facts(self):
        """What the data keeps of its looks: their count, idle and armed; how
        long a look took, at the median; from the frame's own time, as the
        desktop stamped it, to the end of the look that saw it, in ms, at the
        median; and the frames the stream dropped while it ran."""
        stamped = [seen - stamp for seen, _, stamp in self.frames if stamp]
        return dict(super().facts(),
                    look_ms=round(self.looked[1] / self.looked[0] / 1e6, 3)
                    if self.looked and self.looked[0] else None,
                    stamp_to_sighting_ms=round(statistics.median(stamped) / 1e6, 3)
                    if stamped else None,
                    dropped=self.sequence[1] if self.sequence and self.sequence[0] else None,
                    **({"monitor": self.monitor} if self.monitor else {}))
