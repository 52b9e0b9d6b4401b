"""What the prose of bench/README.md says of the data, checked against it.
A sentence that states what the data gives is followed by a comment that
says it again in a form that can be checked:

    foot shares a letter with the floor<!-- data: share foot bare -->

share A,...         every two of them share a group letter
share A,... B,...   each of the first shares a letter with each of the second
apart A,... B,...   none of the first shares a letter with any of the second
alone A,...         each shares its letters with no other terminal
ratios A,... LOW HIGH
                    each one's median ratio to the floor is between LOW and HIGH
slowest A B,...     A's median is the highest at every stage but for B,...
delay DISPLAY MS    the watcher's median delay on DISPLAY reads MS, to MS's digits

A, B: terminals by their keys in the data. A comment that the data does not
bear out is named with the sentence before it."""

import re
import statistics

from catalogue import STAGES
from figures.stats import figures, groups

CLAIMS = ("share", "apart", "alone", "ratios", "slowest", "delay")
COMMENT = re.compile(r"<!-- data: (.*?) -->")
SENTENCE_END = re.compile(r"[.:;]\s|\n\n")


def sentence(text, at):
    """The sentence, or the part of one, that ends where a comment starts."""
    before = COMMENT.sub("", text[:at])
    ends = [m.end() for m in SENTENCE_END.finditer(before)]
    return " ".join(before[ends[-1] if ends else 0:].split())


class Facts:
    """What the claims are checked against: each terminal's figures and letters."""

    def __init__(self, data):
        shown = figures(data)
        self.shown = {t["key"]: found for t, found in shown}
        self.letters = groups(shown)
        self.data = data

    def known(self, key):
        if key not in self.shown:
            raise KeyError(f"no terminal {key} in the data")
        return key

    def shared(self, a, b):
        return bool(set(self.letters.get(self.known(a), "")) &
                    set(self.letters.get(self.known(b), "")))

    def share(self, first, second=None):
        pairs = [(a, b) for a in first.split(",") for b in (second or first).split(",") if a != b]
        return all(self.shared(a, b) for a, b in pairs)

    def apart(self, first, second):
        return not any(self.shared(a, b) for a in first.split(",") for b in second.split(","))

    def alone(self, keys):
        return all(self.apart(key, ",".join(k for k in self.letters if k != key))
                   for key in keys.split(","))

    def median(self, key, stage):
        found = self.shown[self.known(key)][stage].median
        if found is None:
            raise KeyError(f"{key} has no {'ratio to the floor' if stage == 'ratio' else stage}"
                           + (" (no floor in the data)" if stage == "ratio" and
                              "bare" not in self.shown else ""))
        return found

    def ratios(self, keys, low, high):
        return all(float(low) <= self.median(k, "ratio") <= float(high) for k in keys.split(","))

    def slowest(self, key, others=""):
        left = set(others.split(",")) | {self.known(key)}
        return all(self.median(key, stage) >= found[stage].median
                   for stage in STAGES for k, found in self.shown.items()
                   if k not in left and found[stage].median is not None)

    def delay(self, display, said):
        found = statistics.median(self.data["displays"][display]["delays"])
        digits = len(said.partition(".")[2])
        return f"{found:.{digits}f}" == said


def unsupported(text, data):
    """Each claim in text that the data does not bear out, as a line naming its sentence."""
    facts, found = Facts(data), []
    for match in COMMENT.finditer(text):
        word, *arguments = match[1].split()
        why = ""
        try:
            held = word in CLAIMS and getattr(facts, word)(*arguments)
        except (KeyError, TypeError, ValueError) as error:
            held, why = False, f" ({error})"
        if not held:
            found.append(f'"{sentence(text, match.start())}": the data does not bear out '
                         f'"{match[1]}"{why}')
    return found
