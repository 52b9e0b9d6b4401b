"""The tables bench/report.py publishes in README.md and bench/README.md,
between the marks it leaves there, and the check that they are what the
data gives."""

import difflib
import os
import sys

from common import ROOT
from figures.chart import chart, has_matplotlib
from figures.claims import unsupported
from figures.stats import load
from figures.tables import made

CHART = os.path.join(ROOT, "bench", "terminals.png")
OUT = os.path.join(ROOT, "build", "bench", "terminals")
BEGIN = "<!-- made by bench/report.py from bench/terminals.json: {} -->"
END = "<!-- end of what bench/report.py made -->"
# The blocks --publish writes: which file, and what goes in.
PUBLISHED = {"headline": os.path.join(ROOT, "README.md"),
             "full": os.path.join(ROOT, "bench", "README.md")}


def write(data, out):
    """terminals.md and terminals.png into out; the Markdown printed too."""
    os.makedirs(out, exist_ok=True)
    lines = made(data, "full")
    with open(os.path.join(out, "terminals.md"), "w") as file:
        file.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    if has_matplotlib() and chart(data, os.path.join(out, "terminals.png")):
        print(f"\nChart: {os.path.join(out, 'terminals.png')}", file=sys.stderr)


def blocks(text, name):
    """Where the block of that name starts and ends in a file's text, or None."""
    begin = text.find(BEGIN.format(name))
    end = text.find(END, begin)
    if begin < 0 or end < 0:
        return None
    return begin + len(BEGIN.format(name)) + 1, end


def published(data):
    """Each file's text as --publish would leave it."""
    texts = {}
    for name, path in PUBLISHED.items():
        with open(path) as file:
            text = texts.get(path) or file.read()
        where = blocks(text, name)
        if where is None:
            sys.exit(f"report.py: no {BEGIN.format(name)} ... {END} in "
                     f"{os.path.relpath(path, ROOT)}")
        texts[path] = text[:where[0]] + "\n".join(made(data, name)) + "\n" + text[where[1]:]
    return texts


def claims_faults(data, texts):
    """What the prose around the tables says that the data does not bear
    out, a line each, by file."""
    return [f"{os.path.relpath(target, ROOT)}: {line}" for target, text in texts.items()
            for line in unsupported(text, data)]


def publish(path):
    data = load(path)
    texts = published(data)
    for target, text in texts.items():
        with open(target, "w") as file:
            file.write(text)
        print(f"report.py: {os.path.relpath(target, ROOT)}", file=sys.stderr)
    for line in claims_faults(data, texts):
        print(f"report.py: to be said again: {line}", file=sys.stderr)
    if has_matplotlib():
        chart(data, CHART)
        print(f"report.py: {os.path.relpath(CHART, ROOT)}", file=sys.stderr)


def check(path):
    """0 if the published tables are what the data gives, and the prose says
    nothing that it does not bear out; else says where not."""
    stale, data = False, load(path)
    for target, text in published(data).items():
        with open(target) as file:
            now = file.read()
        if now != text:
            stale = True
            name = os.path.relpath(target, ROOT)
            sys.stderr.writelines(difflib.unified_diff(
                now.splitlines(True), text.splitlines(True), f"{name} as it is",
                f"{name} as {os.path.relpath(path, ROOT)} gives it"))
    if stale:
        print("report.py: the published tables are not what the data gives: "
              "bench/report.py --publish remakes them", file=sys.stderr)
    texts = {}
    for target in PUBLISHED.values():
        with open(target) as file:
            texts[target] = file.read()
    faults = claims_faults(data, texts)
    for line in faults:
        print(f"report.py: {line}", file=sys.stderr)
    if stale or faults:
        return 1
    print(f"report.py: the published tables and what the prose says of them are what "
          f"{os.path.relpath(path, ROOT)} gives")
    return 0
