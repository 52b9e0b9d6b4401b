"""The terminals bench/terminals.py knows, a keyword record each, and what
every run holds constant. Each asks for 80x24 cells; with neutral settings
(the headless runs, and --session --neutral) it also takes the same font and
no one's configuration."""

import dataclasses
import os
from typing import Callable

from common import ROOT

WINEPREFIX = os.path.join(ROOT, "build", "bench", "wineprefix")
ROWS = 10000
COLUMNS, LINES = 80, 24
GEOMETRY = f"{COLUMNS}x{LINES}"
FONT, POINTS = "DejaVu Sans Mono", 10
SCREEN, DPI = "1280x1024x24", 96
# The same font size, for the terminals that take pixels.
PIXELS = round(POINTS * DPI / 72)
SETTLE = 0.5  # seconds between the window showing and powers starting
STAGES = ("reported", "parsed", "drawn")
BARE, OUTER = "bare", "xterm"

# Its window made to hold 80x24 cells of the font, and nothing else: no menu,
# tabs, scroll bar or size hint, and no size remembered from a run before.
QTERMINAL_SETTINGS = f"""[General]
AskOnExit=false
fontFamily={FONT}
fontSize={POINTS}
HideTabBarWithOneTab=true
MenuVisible=false
SavePosOnExit=false
SaveSizeOnExit=false
ScrollbarPosition=0
showTerminalSizeHint=false
TerminalMargin=0

[MainWindow]
fixedSize=@Size(646 416)
pos=@Point(0 0)
"""


def nothing(scratch):
    return []


@dataclasses.dataclass(frozen=True, kw_only=True)
class Terminal:
    """One terminal. Its command line is the program, its options (what every
    run needs: the size, where to print; options(scratch)), the neutral
    settings where the run takes them, the options that go where no window
    manager runs, and then the words before the command it runs."""
    key: str
    title: str
    package: str | None
    programs: tuple = ()
    version: tuple = ()  # the arguments that make it print its version
    display: str = "x"  # the display it needs: "x", "wayland" or "bare"
    inside: bool = False  # it runs inside the outer X terminal
    options: Callable = nothing
    neutral: tuple = ()
    unmanaged: tuple = ()
    then: tuple = ()
    env: dict = dataclasses.field(default_factory=dict)
    neutral_env: dict = dataclasses.field(default_factory=dict)
    # Files written into the empty home before each neutral run, by their paths in it.
    settings: dict = dataclasses.field(default_factory=dict)
    # The Windows build, whose summary is printed from the outer terminal's screen.
    windows: bool = False
    # The key of the same program's row on the other display server.
    engine: str | None = None
    # False: what it draws never reaches the screen the watcher looks at.
    draws: bool = True
    # What ends what it leaves behind, after each run: after(program, scratch).
    after: Callable | None = None

    def argv(self, program, scratch, neutral, managed):
        """Its command line up to the command it runs; none for the bare
        pseudo-terminal, and none for the Windows build, which the wrapper
        starts inside the outer terminal."""
        if not self.programs or self.windows:
            return []
        return [program, *self.options(scratch), *(self.neutral if neutral else ()),
                *(() if managed else self.unmanaged), *self.then]


def tmux_socket(scratch):
    return os.path.join(scratch, "tmux")


ALACRITTY = dict(
    package="alacritty", programs=("alacritty",), version=("--version",),
    options=lambda d: ["-o", f"window.dimensions.columns={COLUMNS}",
                       "-o", f"window.dimensions.lines={LINES}"],
    neutral=("--config-file", os.devnull, "-o", f'font.normal.family="{FONT}"',
             "-o", f"font.size={POINTS}"),
    then=("-e",))
KITTY = dict(
    package="kitty", programs=("kitty",), version=("--version",),
    neutral=("--config", "NONE", "-o", f"font_family={FONT}", "-o", f"font_size={POINTS}"))
KITTY_SIZE = ["-o", "remember_window_size=no", "-o", f"initial_window_width={COLUMNS}c",
              "-o", f"initial_window_height={LINES}c"]

TERMINALS = [
    # Told where to print its screen when asked to: only the Windows build's run asks.
    Terminal(key="xterm", title="xterm", package="xterm", programs=("xterm",),
             version=("-version",),
             options=lambda d: ["-geometry", GEOMETRY,
                                "-xrm", f"XTerm*printerCommand: cat > {os.path.join(d, 'screen')}",
                                "-xrm", "XTerm*printAttributes: 0"],
             neutral=("-fa", FONT, "-fs", str(POINTS)), then=("-e",)),
    Terminal(key="st", title="st", package="stterm", programs=("stterm", "st"), version=("-v",),
             options=lambda d: ["-g", GEOMETRY], neutral=("-f", f"{FONT}:size={POINTS}"),
             then=("-e",)),
    # -letsp -1: its cells would be a pixel wider than the others' with this font.
    Terminal(key="urxvt", title="rxvt-unicode", package="rxvt-unicode",
             programs=("urxvt", "rxvt-unicode"), version=("-help",),
             options=lambda d: ["-geometry", GEOMETRY],
             neutral=("-fn", f"xft:{FONT}:size={POINTS}", "-letsp", "-1", "+sb"), then=("-e",)),
    Terminal(key="alacritty", title="alacritty", engine="alacritty-wayland",
             neutral_env={"WINIT_X11_SCALE_FACTOR": "1"}, **ALACRITTY),
    Terminal(key="kitty", title="kitty", engine="kitty-wayland", options=lambda d: KITTY_SIZE,
             **KITTY),
    Terminal(key="zutty", title="zutty", package="zutty", programs=("zutty",),
             version=("-help",), options=lambda d: ["-geometry", GEOMETRY, "-quiet"],
             neutral=("-font", FONT.replace(" ", ""), "-fontsize", str(PIXELS)), then=("-e",)),
    Terminal(key="mlterm", title="mlterm", package="mlterm", programs=("mlterm",),
             version=("--version",), options=lambda d: ["-g", GEOMETRY],
             neutral=("--deffont", FONT, "-w", str(PIXELS), "--sb=false"), then=("-e",)),
    Terminal(key="xfce4-terminal", title="xfce4-terminal (VTE)", package="xfce4-terminal",
             programs=("xfce4-terminal",), version=("--version",),
             options=lambda d: ["--disable-server", "--geometry", GEOMETRY],
             neutral=("--font", f"{FONT} {POINTS}", "--hide-menubar", "--hide-toolbar",
                      "--hide-scrollbar"), then=("-x",)),
    Terminal(key="qterminal", title="qterminal", package="qterminal", programs=("qterminal",),
             version=("--version",), then=("-e",),
             settings={".config/qterminal.org/qterminal.ini": QTERMINAL_SETTINGS}),
    # Its own engine on the EFL. Under Xvfb its window stays black, with the
    # EFL's software or OpenGL engine alike.
    Terminal(key="terminology", title="terminology", package="terminology",
             programs=("terminology",), version=("--version",),
             options=lambda d: ["-g", GEOMETRY], neutral=(f"--font={FONT}/{POINTS}",),
             unmanaged=("-W",), then=("-e",), draws=False),
    # No status line, so that the pane has all 24 lines; -2: the outer
    # terminal has 256 colours, as the sentinel needs.
    Terminal(key="tmux", title="tmux in xterm", package="tmux", programs=("tmux",),
             version=("-V",), inside=True, options=lambda d: ["-2", "-S", tmux_socket(d)],
             neutral=("-f", os.devnull),
             then=("set-option", "-g", "status", "off", ";", "new-session"),
             after=lambda p, d: [p, "-S", tmux_socket(d), "kill-server"]),
    Terminal(key="wine", title="Wine's console in xterm", package="wine64",
             programs=("wine64", "/usr/lib/wine/wine64"), version=("--version",), inside=True,
             env={"WINEPREFIX": WINEPREFIX, "WINEDEBUG": "-all"}, windows=True),
    # The pixel size, not points: on a compositor's output of no physical
    # size, foot would take points at a DPI of its own.
    Terminal(key="foot", title="foot (Wayland)", package="foot", programs=("foot",),
             version=("--version",), display="wayland",
             options=lambda d: [f"--window-size-chars={GEOMETRY}"],
             neutral=("--config", os.devnull, "--font", f"{FONT}:pixelsize={PIXELS}")),
    Terminal(key="alacritty-wayland", title="alacritty on Wayland", display="wayland",
             engine="alacritty", **ALACRITTY),
    Terminal(key="kitty-wayland", title="kitty on Wayland", display="wayland", engine="kitty",
             options=lambda d: ["-o", "linux_display_server=wayland", *KITTY_SIZE], **KITTY),
    Terminal(key=BARE, title="bare pseudo-terminal", package=None, display="bare"),
]
BY_KEY = {t.key: t for t in TERMINALS}
