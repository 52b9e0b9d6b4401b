"""Checks the data file a run of bench/terminals.py wrote, for the smokes:

    /usr/bin/python3 tests/bench_data.py FILE KEY... [--want PATH=VALUE...] [--delays N]

Each terminal KEY must have its warm-up and every timed run (of a sitting
marked incomplete: its first runs, one at least), each with every stage
timed, its place in its round and the run before it; a watched run's
watcher must have looked at the screen once only before the sentinel was
due; each display those terminals used must say what it is and keep its
watcher's measured delays, as many as its calibration's bar at least (N
with --delays), from a calibration armed as a run is, with some flashes
told of once on the screen; the data must keep its method and the seed of
the rounds' order; each
PATH (dotted, into the data; * for every item of a list) must hold VALUE
as the data writes it.
Prints what is missing or wrong, a line each, and exits 1 if anything is."""

import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))

from common import METHOD  # noqa: E402

# What each run must hold, by its name: a check of the value.
RUN = {"reported": lambda v: isinstance(v, float) and 0 < v < 60,
       "parsed": lambda v: isinstance(v, float) and 0 < v < 60,
       "drawn": lambda v: isinstance(v, float) and 0 < v < 60,
       "cells": lambda v: isinstance(v, str) and re.fullmatch(r"\d+x\d+", v),
       "place": lambda v: isinstance(v, int) and v >= 0}
# The frames a watcher looked at before the word and after: its first look alone before.
LOOKS = lambda v: isinstance(v, list) and len(v) == 2 and v[0] == 1 and v[1] >= 1
# What each display with a watcher must say of itself.
DISPLAY = {"renderer": lambda v: isinstance(v, str) and v,
           "outputs": lambda v: isinstance(v, list) and v and all("mode" in o for o in v),
           "delays": lambda v: isinstance(v, list) and v and
           all(isinstance(d, float) and d > 0 for d in v),
           "calibration": lambda v: isinstance(v, dict) and v.get("armed") and
           isinstance(v.get("shown_before"), list) and v["shown_before"]}
CALIBRATED = 24  # delays at least, in data whose calibration states no bar


def at(data, path):
    """The values at a dotted path, one for each item where a part is *."""
    found = [data]
    for part in path.split("."):
        if part == "*":
            found = [item for value in found if isinstance(value, list) for item in value]
        else:
            found = [value[int(part)] if isinstance(value, list) and int(part) < len(value)
                     else value.get(part) if isinstance(value, dict) else None
                     for value in found]
    return found


def order_faults(data):
    """Each run's predecessor, as the runs' order in the sitting gives it
    (where every run has its place: RUN names those that lack one)."""
    if not all(isinstance(run.get("place"), int) for t in data.get("terminals", [])
               for run in t["runs"]):
        return
    runs = sorted((run["round"], run["place"], t["key"], run.get("after"))
                  for t in data.get("terminals", []) for run in t["runs"])
    for before, (number, place, key, after) in zip([None] + [r[2] for r in runs], runs):
        if after != before:
            yield f"{key}, round {number}, place {place}: after {after!r}, not {before!r}"


def faults(data, keys, wanted, delays=None):
    terminals = {t["key"]: t for t in data.get("terminals", [])}
    if data.get("method") != METHOD:
        yield f"method is {data.get('method')!r}, not {METHOD}"
    if not isinstance(data.get("seed"), int):
        yield f"seed is {data.get('seed')!r}"
    else:
        yield from order_faults(data)
    for key in keys:
        terminal = terminals.get(key)
        if terminal is None:
            yield f"{key}: not in the data"
            continue
        rounds = [run["round"] for run in terminal["runs"]]
        every = list(range(data["runs"] + 1))
        if data.get("incomplete") and rounds and rounds == every[:len(rounds)]:
            every = rounds
        if rounds != every:
            yield f"{key}: rounds {rounds}, not {every}"
        for run in terminal["runs"]:
            for name, good in RUN.items():
                if not good(run.get(name)):
                    yield f"{key}, round {run['round']}: {name} is {run.get(name)!r}"
            if terminal["display"] != "bare" and not LOOKS(run.get("looks")):
                yield f"{key}, round {run['round']}: its watcher's looks, idle and armed, " \
                      f"are {run.get('looks')!r}"
        if terminal["version"] in ("", "?"):
            yield f"{key}: no version"
        display = data["displays"].get(terminal["display"])
        for name, good in (DISPLAY.items() if terminal["display"] != "bare" else ()):
            if not display or not good(display.get(name)):
                yield f"{key}'s display: {name} is {(display or {}).get(name)!r}"
        if display and terminal["display"] != "bare":
            bar = delays or (display.get("calibration") or {}).get("bar", CALIBRATED)
            if len(display.get("delays") or []) < bar:
                yield f"{key}'s display: {len(display.get('delays') or [])} delays, not {bar}"
    for path, value in wanted:
        found = at(data, path)
        if not found or any(str(v) != value for v in found):
            yield f"{path} is {found[0] if len(found) == 1 else found!r}, not {value}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file")
    parser.add_argument("keys", nargs="*")
    parser.add_argument("--want", action="append", default=[], metavar="PATH=VALUE",
                        type=lambda w: tuple(w.split("=", 1)))
    parser.add_argument("--delays", type=int)
    args = parser.parse_intermixed_args()
    with open(args.file) as file:
        found = list(faults(json.load(file), args.keys, args.want, args.delays))
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
