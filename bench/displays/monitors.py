"""Where a desktop's monitors lie in its layout, and which of them, and
which rectangle of its frames, holds a window: a screen cast streams one
monitor, in that monitor's own pixels, while an X window's place is given
in the whole layout's."""

import dataclasses

LOGICAL, PHYSICAL = 1, 2  # mutter's layout modes: sizes scaled, or in pixels


@dataclasses.dataclass
class Monitor:
    """A monitor's connector, its place and size in the layout, how many of
    its pixels a unit of the layout takes, and whether it is the primary."""
    connector: str
    x: int
    y: int
    width: int
    height: int
    scale: float = 1
    primary: bool = False

    def holds(self, x, y):
        """Whether the pixel at x, y of the layout is on this monitor."""
        return self.x <= x < self.x + self.width and self.y <= y < self.y + self.height

    def __str__(self):
        return f"{self.connector} ({self.width}x{self.height} at {self.x},{self.y})"


def mutter_layout(state):
    """Each logical monitor of mutter's DisplayConfig.GetCurrentState, by
    its first monitor's connector, its current mode and the layout mode."""
    _, monitors, logical, properties = state
    modes = {}
    for (connector, *_), found, _ in monitors:
        for _, width, height, _, _, _, said in found:
            if said.get("is-current"):
                modes[connector] = width, height
    scaled = properties.get("layout-mode", LOGICAL) == LOGICAL
    layout = []
    for x, y, scale, _, primary, members, _ in logical:
        if not members or members[0][0] not in modes:
            continue
        width, height = modes[members[0][0]]
        if scaled:
            width, height = round(width / scale), round(height / scale)
        layout.append(Monitor(members[0][0], x, y, width, height,
                              scale if scaled else 1, bool(primary)))
    return layout


def primary(layout):
    return next((m for m in layout if m.primary), layout[0] if layout else None)


def holding(layout, window):
    """The monitor that holds the whole window, and the window's rectangle in
    that monitor's pixels, as a watcher takes it (x y width height, or four
    0s for the whole of the primary where there is no window); None, None
    where no one monitor holds it all: the sentinel, at the window's foot on
    the left, may lie on either of two."""
    if window is None or window.whole:
        return primary(layout), ["0"] * 4
    found = next((m for m in layout if m.holds(window.x, window.y) and
                  m.holds(window.x + window.width - 1, window.y + window.height - 1)), None)
    if found is None:
        return None, None
    k = found.scale
    return found, [str(round(n)) for n in ((window.x - found.x) * k, (window.y - found.y) * k,
                                           window.width * k, window.height * k)]


def region_of(window):
    """The window's rectangle as the watcher takes it, where a route streams
    one monitor only: the whole of it where there is no window."""
    return window.region() if window else ["0"] * 4
