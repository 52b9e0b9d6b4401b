"""One run of powers in a fresh terminal on its display, and its stages."""

import errno
import os
import shutil
import time

from common import POWERS_EXE, TAP, WRAPPER, summary_seconds
from displays.processes import (CLOSE_LIMIT, MARK, START_LIMIT, POLL, Failed, end_holding, ended,
                                last_said, quiet, stop, tail, wait_for)


class Runner:
    """Runs powers in fresh terminals, one run at a time; outer: the outer
    terminal and its program, for the terminals that run inside it; wine:
    Wine's server, started afresh after each run of the Windows build."""

    def __init__(self, scratch, powers, timeout, outer, wine=None):
        self.scratch, self.powers, self.timeout, self.outer = scratch, powers, timeout, outer
        self.wine = wine
        self.count = 0
        self.pixels = {}

    def command_line(self, display, terminal, program, scratch):
        outer = []
        if terminal.inside:
            outer = self.outer[0].argv(self.outer[1], scratch, display.neutral, display.managed)
        return outer + terminal.argv(program, scratch, display.neutral, display.managed)

    def wrapped(self, display, terminal, program, files):
        """The wrapper's command, which starts powers inside the terminal."""
        if terminal.windows:
            return [display.reach(WRAPPER), "-p", files["go"], files["due"], files["result"],
                    program, POWERS_EXE]
        return [display.reach(WRAPPER), files["go"], files["due"], files["result"],
                f"LD_PRELOAD={display.reach(TAP)}", f"SUMMARY_TAP_FILE={files['tap']}",
                display.reach(self.powers)]

    def prepare(self, display, terminal, env):
        """The run's own directory and the paths in it; the neutral settings written."""
        self.count += 1
        scratch = os.path.join(self.scratch, str(self.count))
        os.mkdir(scratch)
        display.own(scratch)
        files = {name: os.path.join(scratch, name) for name in
                 ("go", "due", "result", "tap", "screen", "said")}
        for fifo in ("go", "due"):
            os.mkfifo(files[fifo])
            display.own(files[fifo])
        for path, text in (terminal.settings.items() if display.neutral else ()):
            path = os.path.join(env["HOME"], path)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as file:
                file.write(text)
        return scratch, files

    def run(self, display, terminal, program):
        """One run of powers in a fresh terminal: its stages in seconds, with
        why a stage is missing where one is; Failed where the run gave none."""
        env = display.environment(terminal)
        scratch, files = self.prepare(display, terminal, env)
        env[MARK] = scratch
        argv = self.command_line(display, terminal, program, scratch)
        due = Due(files["due"])
        try:
            proc = display.start(argv + self.wrapped(display, terminal, program, files), env,
                                 scratch, files["said"])
        except BaseException:
            due.close()
            raise
        watcher = None
        try:
            start = ready(terminal, proc, files)
            try:
                window = display.settled(terminal.title,
                                         display.window(terminal.title, proc, files["said"]))
                hidden = display.hidden(window) if window else ""
                if hidden:
                    raise Failed(f"{terminal.title}: {hidden}")
                if window:
                    self.pixels[terminal.key] = window.pixels
                if terminal.draws:
                    watcher = display.watch(window, env, self.timeout, due=due.read)
                try:
                    os.write(start, b"go\n")
                except BrokenPipeError:
                    raise Failed(f"{terminal.title} ended before powers started: "
                                 f"{last_said(files['said']) or 'it said nothing'}") from None
                done = result(terminal, proc, files, self.timeout)
                drawn, failed = seen(display, terminal, window, watcher, self.timeout)
            finally:
                os.close(start)
            wait_for(lambda: proc.poll(), CLOSE_LIMIT)
            found = stages(display, terminal, done, summary(terminal, files), drawn, files)
            if watcher:
                found.update(watcher.facts())
            return dict(found, failed=failed) if failed else found
        finally:
            stop(proc)
            if watcher:
                watcher.stop()
            due.close()
            if terminal.after:
                quiet(terminal.after(program, scratch), env)
            end_holding(scratch)
            # What the run wrote goes, so that the next finds the disk as this one did.
            shutil.rmtree(scratch, ignore_errors=True)
            if terminal.windows and self.wine:
                self.wine.restart()


class Due:
    """The run's FIFO on which the wrapper says that the sentinel is due, to
    the watcher, whose standard input read is. This end for writing stays
    open for the run, so that the watcher reads no end before the word."""

    def __init__(self, path):
        self.read = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.write = os.open(path, os.O_WRONLY)
        os.set_blocking(self.read, True)

    def close(self):
        os.close(self.read)
        os.close(self.write)


def seen(display, terminal, window, watcher, timeout):
    """When the sentinel was drawn, or None and why not; None, None where
    nothing watches."""
    moved = display.moved(window)
    try:
        if moved:
            raise Failed(f"{terminal.title}: {moved} during the run")
        return (watcher.drawn(timeout) if watcher else None), None
    except Failed as why:
        return None, str(why)


def ready(terminal, proc, files):
    """Wait until the wrapper inside the terminal listens for the word to start."""
    deadline = time.monotonic() + START_LIMIT
    while True:
        try:
            return os.open(files["go"], os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
        if proc.poll() is not None:
            raise Failed(ended(terminal.title, proc, files["said"], "before it started powers"))
        if time.monotonic() > deadline:
            raise Failed(f"{terminal.title} did not start powers within {START_LIMIT} s")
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


def result(terminal, proc, files, timeout):
    """The wrapper's result, once it has written it."""
    def written():
        found = fields(files["result"])
        if found is None and proc.poll() is not None:
            found = fields(files["result"]) or {}
        return found

    done = wait_for(written, timeout)
    if not done:
        raise Failed(f"{terminal.title}: the wrapper gave no result"
                     f"{'' if done is None else ' and ended'} within {timeout:g} s: "
                     f"{last_said(files['said']) or 'nothing was said'}")
    if "error" in done:
        raise Failed(f"{terminal.title}: the wrapper failed: {done['error'][0]}")
    return done


def summary(terminal, files):
    """The seconds powers reported: from the tap, or the Windows build's from the screen."""
    if terminal.windows:
        return wait_for(lambda: summary_seconds(tail(files["screen"])), CLOSE_LIMIT)
    return summary_seconds(tail(files["tap"]))


def stages(display, terminal, done, seconds, drawn, files):
    """The stages of a run, from the moment the wrapper started powers, and
    the time of its run outside the reported one."""
    cells = f"{done['size'][1]}x{done['size'][0]}"
    if display.cells and cells != display.cells:
        raise Failed(f"{terminal.title}: the window had {cells} cells, not {display.cells}")
    if done["status"] != ["0"]:
        raise Failed(f"{terminal.title}: powers ended with status {done['status'][0]}")
    if seconds is None:
        raise Failed(f"{terminal.title}: the run ended without a summary: "
                     f"{last_said(files['said']) or 'nothing was said'}")
    origin = int(done["started"][0])
    answered = int(done["answered"][0]) if "answered" in done else None
    return {"reported": seconds,
            "parsed": None if answered is None else (answered - origin) / 1e9,
            "drawn": None if drawn is None else (drawn - origin) / 1e9,
            "outside": (int(done["ended"][0]) - origin) / 1e9 - seconds,
            "cells": cells}
