"""The order of the terminals in each round: rows of balanced Latin squares
(Williams designs), so that over a sitting each terminal comes just after
each other about equally often, and what one run leaves behind does not
fall on one terminal alone. All of it from one seed, which the data keeps."""

import collections
import random


def williams(n):
    """The rows of a balanced Latin square of n: each of 0..n-1 once in
    every row, and each ordered pair next to each other once over the rows;
    for an odd n, the square and its mirror, each pair twice."""
    first = [(k + 1) // 2 if k % 2 else (n - k // 2) % n for k in range(n)]
    rows = [[(x + row) % n for x in first] for row in range(n)]
    return rows if n % 2 == 0 else rows + [row[::-1] for row in rows]


def orders(items, count, seed):
    """The order of each round, the warm-up's first, then count rounds that
    are the rows of one balanced square of the items after another, each
    square's items and rows shuffled. Each row is chosen to begin with an
    item that has come least often after the one the round before ended
    with, so that the turns between rounds stay balanced too."""
    shuffled = random.Random(seed)
    n = len(items)
    found = [shuffled.sample(range(n), n)]
    pairs = collections.Counter()
    left = []
    while len(found) < count + 1:
        if not left:
            labels = shuffled.sample(range(n), n)
            left = [[labels[i] for i in row] for row in williams(n)]
            shuffled.shuffle(left)
        last = found[-1][-1]
        row = min(left, key=lambda r: (r[0] == last, pairs[last, r[0]]))
        left.remove(row)
        pairs.update(zip([last] + row, row))
        found.append(row)
    return [[items[i] for i in row] for row in found]
