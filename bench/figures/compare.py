"""Two runs side by side: first what makes their figures mean something
else (the method), or their milliseconds (the load, the processor), then
what differs between their machines and software, then each terminal's
stages and its ratio to the floor, old and new. Where the machines or the
loads differ, a change is judged on the ratio: the milliseconds hold for
one machine at one load, the ratio carries to another. Where the methods
differ, no change is judged. Only what describes a machine, and both files
record, makes the machines differ: not a terminal's version or how the
windows were placed."""

from catalogue import BARE, STAGES
from common import METHODS
from figures.stats import figures, load, ms, ratio

# What describes a machine: a difference in one of these, recorded by both
# files, makes the two runs' machines differ.
MACHINE = ("processor", "cpuid", "virtual", "cores", "architecture", "system", "debian",
           "kernel", "libc")
# Named first of them, before any verdict: what moves every millisecond.
PROCESSOR = ("processor", "cpuid")
# Load averages, at the start or at the end, this far apart make two loads:
# the published sittings at 2.16 and 0.51 differed by 15 to 25 per cent in
# every terminal, the floor among them.
LOADS_APART = 0.5
DISPLAY = ("server", "compositor", "version", "backend", "compositor_renderer", "screen", "dpi",
           "mesa", "renderer")
# What the data records of a display besides: named where it differs, not judged.
SETUP = ("compositing", "window_manager", "placement", "watcher", "neutral")
NOT_RECORDED = object()


class Differences:
    """What differs between two runs, in three lists of lines: what makes
    the machines differ; what differs besides; what one file alone records."""

    def __init__(self):
        self.machine, self.besides, self.alone = [], [], []

    def add(self, name, a, b, judged):
        if a == b:
            return
        if a is NOT_RECORDED or b is NOT_RECORDED:
            which, value = ("new", b) if a is NOT_RECORDED else ("old", a)
            self.alone.append(f"- {name}: {value}, recorded by the {which} file alone")
        else:
            (self.machine if judged else self.besides).append(f"- {name}: {a} → {b}")


def screens(facts):
    """A display's outputs, by what describes a screen: its mode and refresh
    rate; and the outputs' names, where every output is named."""
    found = facts.get("outputs", NOT_RECORDED)
    if found is NOT_RECORDED:
        return found, found
    named = all(o.get("output") for o in found)
    return ([(o.get("mode"), o.get("refresh")) for o in found],
            [o["output"] for o in found] if named else NOT_RECORDED)


def differences(old, new):
    """What differs between two runs' machines, software and load."""
    found = Differences()
    for name in MACHINE:
        found.add(f"machine: {name}", old["machine"].get(name, NOT_RECORDED),
                  new["machine"].get(name, NOT_RECORDED), True)
    for key in sorted(set(old["displays"]) | set(new["displays"])):
        a, b = old["displays"].get(key), new["displays"].get(key)
        if not (a and b):
            found.alone.append(f"- {key}: only in the {'old' if a else 'new'} run")
            continue
        for name in DISPLAY + SETUP:
            found.add(f"{key}: {name}", a.get(name, NOT_RECORDED), b.get(name, NOT_RECORDED),
                      name in DISPLAY)
        (modes_a, names_a), (modes_b, names_b) = screens(a), screens(b)
        found.add(f"{key}: outputs", modes_a, modes_b, True)
        found.add(f"{key}: outputs' names", names_a, names_b, True)
    versions = [({t["key"]: t for t in run["terminals"]}) for run in (old, new)]
    for key in (k for k in versions[1] if k in versions[0]):
        found.add(f"{versions[1][key]['title']}: version", versions[0][key]["version"],
                  versions[1][key]["version"], False)
        found.add(f"{versions[1][key]['title']}: cells", cells(versions[0][key]),
                  cells(versions[1][key]), False)
    found.add("machine: microcode", old["machine"].get("microcode", NOT_RECORDED),
              new["machine"].get("microcode", NOT_RECORDED), False)
    return found


def method(data):
    return data.get("method", 1)


def loads(data):
    """The load averages at the start and at the end, over the last minute."""
    return data["load"]["start"][0], data["load"]["end"][0]


def first_said(old, new):
    """What makes the figures of the two mean something else, or their
    milliseconds differ, a line each: the method, the load, the processor.
    And whether the methods differ, and whether the loads do."""
    lines = []
    methods_differ = method(old) != method(new)
    if methods_differ:
        lines.append(f"- The method: {method(old)} → {method(new)}, so the figures mean "
                     f"something else: in {method(old)}, "
                     f"{METHODS.get(method(old), 'one this report does not know')}; in "
                     f"{method(new)}, {METHODS.get(method(new), 'one this report does not know')}. "
                     "No change below is judged.")
    (start_a, end_a), (start_b, end_b) = loads(old), loads(new)
    loads_differ = max(abs(start_a - start_b), abs(end_a - end_b)) >= LOADS_APART
    if loads_differ:
        lines.append(f"- The load: the load average was {start_a:.2f} at the start and "
                     f"{end_a:.2f} at the end, against {start_b:.2f} and {end_b:.2f}: a busier "
                     "machine is slower at every stage, the floor too, so a change in "
                     "milliseconds is said at another load, and the ratio is judged.")
    for name in PROCESSOR:
        a, b = old["machine"].get(name), new["machine"].get(name)
        if a and b and a != b:
            lines.append(f"- The processor: {name} {a} → {b}.")
    return lines, methods_differ, loads_differ


def cells(terminal):
    """The cells its windows had over its runs: the work each run did."""
    return ", ".join(sorted({run["cells"] for run in terminal["runs"] if run.get("cells")}))


def change(a, b, loads_differ=False):
    """Faster, slower or neither, by whether two Figures' intervals overlap;
    said at another load where the loads differ."""
    if not (a.interval and b.interval):
        return "no interval to tell"
    if b.high < a.low:
        said = "faster"
    elif b.low > a.high:
        said = "slower"
    else:
        return "within the spread"
    return f"{said} at another load" if loads_differ else said


def compare(old_path, new_path):
    """The comparison, printed; 0."""
    old_data, new_data = load(old_path), load(new_path)
    first, methods_differ, loads_differ = first_said(old_data, new_data)
    differ = differences(old_data, new_data)
    on_ratio = bool(differ.machine) or loads_differ
    lines = [f"Old: {old_path}, new: {new_path}.", ""]
    if first:
        lines += ["What makes these figures differ before any terminal does:", ""] + first + [""]
    lines += ["What differs between the two machines (processor, kernel, system, display "
              "server or compositor and its version, screen, renderer), as both files record "
              "them:", ""]
    lines += differ.machine or ["- nothing: the same machine"]
    for heading, found in (("What differs besides, which makes no other machine:",
                            differ.besides),
                           ("What one file records and the other does not, not judged:",
                            differ.alone)):
        if found:
            lines += ["", heading, ""] + found
    old, new = (dict((t["key"], (t, found)) for t, found in figures(d))
                for d in (old_data, new_data))
    if methods_differ:
        verdict = "The methods differ: no change is judged."
    elif differ.machine:
        verdict = "The machines differ: a change is judged on the ratio."
    elif loads_differ:
        verdict = "The same machine at another load: a change is judged on the ratio."
    else:
        verdict = "The same machine at the same load: a change is judged on the milliseconds."
    lines += ["", "Each stage in ms, and the ratio to the floor (drawn over the bare "
              "pseudo-terminal's drawn in the same round): the median and its 95% interval, "
              "drawn with its watcher's delay taken off. " + verdict
              + " A change in brackets is not the one judged.", "",
              "| terminal | stage | old | new | new ÷ old | change |",
              "|---|---|---:|---:|---:|---|"]
    for key, (terminal, found) in new.items():
        if key not in old:
            continue
        for stage in STAGES + (("ratio",) if key != BARE else ()):
            a, b = old[key][1][stage], found[stage]
            if a.median is None or b.median is None:
                continue
            shown = ratio if stage == "ratio" else ms
            judged = not methods_differ and (stage == "ratio") == on_ratio
            said = change(a, b, loads_differ and stage != "ratio")
            lines.append(f"| {terminal['title']} | "
                         f"{'ratio to the floor' if stage == 'ratio' else stage} | "
                         f"{a.cell(shown)} | {b.cell(shown)} | {b.median / a.median:.2f} | "
                         f"{said if judged else '(' + said + ')'} |")
    for name, here, there in (("old", old, new), ("new", new, old)):
        alone = [here[key][0]["title"] for key in here if key not in there]
        if alone:
            lines += ["", f"Only in the {name} run: {', '.join(alone)}."]
    print("\n".join(lines))
    return 0
