#!/usr/bin/python3
"""The benchmark's Python kept in pieces a reader takes in at once: no file
over LINES lines, no function over BODY, each complaint naming its file and
line, as the linters' do:

    tests/python_sizes.py FILE..."""

import ast
import sys

LINES = 300
BODY = 60  # a function's lines, from its def to its last


def complaints(path):
    with open(path) as file:
        source = file.read()
    count = len(source.splitlines())
    if count > LINES:
        yield f"{path}:1: {count} lines, more than {LINES}"
    for node in ast.walk(ast.parse(source, path)):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            size = node.end_lineno - node.lineno + 1
            if size > BODY:
                yield f"{path}:{node.lineno}: {node.name}() is {size} lines, more than {BODY}"


def main():
    said = [line for path in sys.argv[1:] for line in complaints(path)]
    for line in said:
        print(line, file=sys.stderr)
    sys.exit(1 if said else 0)


if __name__ == "__main__":
    main()
