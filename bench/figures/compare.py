"""Two runs side by side: first what differs between their machines and
software, then each terminal's stages and its ratio to the floor, old and
new. Where the machines differ, a change is judged on the ratio: the
milliseconds hold for one machine, the ratio carries to another. Only what
describes a machine, and both files record, makes the machines differ: not
the load, a terminal's version or how the windows were placed."""

from catalogue import BARE, STAGES
from figures.stats import figures, load, ms, ratio

# What describes a machine: a difference in one of these, recorded by both
# files, makes the two runs' machines differ.
MACHINE = ("processor", "virtual", "cores", "architecture", "system", "debian", "kernel", "libc")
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
    found.add("load average at the start", f"{old['load']['start'][0]:.2f}",
              f"{new['load']['start'][0]:.2f}", False)
    return found


def cells(terminal):
    """The cells its windows had over its runs: the work each run did."""
    return ", ".join(sorted({run["cells"] for run in terminal["runs"] if run.get("cells")}))


def change(a, b):
    """Faster, slower or neither, by whether two Figures' intervals overlap."""
    if not (a.interval and b.interval):
        return "no interval to tell"
    if b.high < a.low:
        return "faster"
    if b.low > a.high:
        return "slower"
    return "within the spread"


def compare(old_path, new_path):
    """The comparison, printed; 0."""
    old_data, new_data = load(old_path), load(new_path)
    differ = differences(old_data, new_data)
    machine_moved = bool(differ.machine)
    lines = [f"Old: {old_path}, new: {new_path}.", "",
             "What differs between the two machines (processor, kernel, system, display "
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
    lines += ["", "Each stage in ms, and the ratio to the floor (drawn over the bare "
              "pseudo-terminal's drawn in the same round): the median and its 95% interval. "
              + ("The machines differ: a change is judged on the ratio." if machine_moved else
                 "The same machine: a change is judged on the milliseconds.")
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
            judged = (stage == "ratio") == machine_moved
            lines.append(f"| {terminal['title']} | "
                         f"{'ratio to the floor' if stage == 'ratio' else stage} | "
                         f"{a.cell(shown)} | {b.cell(shown)} | {b.median / a.median:.2f} | "
                         f"{change(a, b) if judged else '(' + change(a, b) + ')'} |")
    for name, here, there in (("old", old, new), ("new", new, old)):
        alone = [here[key][0]["title"] for key in here if key not in there]
        if alone:
            lines += ["", f"Only in the {name} run: {', '.join(alone)}."]
    print("\n".join(lines))
    return 0
