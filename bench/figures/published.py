"""The tables bench/report.py publishes in README.md and bench/README.md,
between the marks it leaves there, and the check that they are what the
data gives."""

import difflib
import os
import sys

from common import ROOT
from figures.chart import chart, has_matplotlib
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


def publish(path):
    data = load(path)
    for target, text in published(data).items():
        with open(target, "w") as file:
            file.write(text)
        print(f"report.py: {os.path.relpath(target, ROOT)}", file=sys.stderr)
    if has_matplotlib():
        chart(data, CHART)
        print(f"report.py: {os.path.relpath(CHART, ROOT)}", file=sys.stderr)


def check(path):
    """0 if the published tables are what the data gives; else says where not."""
    stale = False
    for target, text in published(load(path)).items():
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
        return 1
    print(f"report.py: the published tables are what {os.path.relpath(path, ROOT)} gives")
    return 0
