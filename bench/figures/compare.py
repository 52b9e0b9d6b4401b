"""Two runs side by side: first what differs between their machines and
software, then each terminal's stages and its ratio to the floor, old and
new. Where the machines differ, a change is judged on the ratio: the
milliseconds hold for one machine, the ratio carries to another."""

from catalogue import BARE, STAGES
from figures.stats import figures, load, ms, ratio

MACHINE = ("processor", "virtual", "cores", "architecture", "system", "kernel", "libc")
DISPLAY = ("server", "compositor", "version", "backend", "screen", "mesa", "renderer",
           "compositing", "window_manager", "outputs", "placement", "watcher", "neutral")


def differences(old, new):
    """What differs between two runs' machines, software and load, a line each."""
    pairs = [(f"machine: {name}", old["machine"].get(name), new["machine"].get(name))
             for name in MACHINE]
    alone = []
    for key in sorted(set(old["displays"]) | set(new["displays"])):
        a, b = old["displays"].get(key), new["displays"].get(key)
        if a and b:
            pairs += [(f"{key}: {name}", a.get(name), b.get(name)) for name in DISPLAY]
        else:
            alone.append(f"- {key}: only in the {'old' if a else 'new'} run")
    versions = [({t["key"]: t for t in run["terminals"]}) for run in (old, new)]
    pairs += [(f"{versions[1][key]['title']}: version", versions[0][key]["version"],
               versions[1][key]["version"]) for key in versions[1] if key in versions[0]]
    pairs += [(f"{versions[1][key]['title']}: cells", cells(versions[0][key]),
               cells(versions[1][key])) for key in versions[1] if key in versions[0]]
    pairs.append(("load average at the start", f"{old['load']['start'][0]:.2f}",
                  f"{new['load']['start'][0]:.2f}"))
    return [f"- {name}: {a} → {b}" for name, a, b in pairs if a != b] + alone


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
    machine_moved = any(line.startswith(("- machine", "- x:", "- wayland:")) and
                        "only in the" not in line for line in differ)
    lines = [f"Old: {old_path}, new: {new_path}.", "", "What differs between the two:", ""]
    lines += differ or ["- nothing that the data records"]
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
