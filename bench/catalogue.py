"""The terminals bench/terminals.py knows, each set up to show 80x24 cells of
the same font, and what every run holds constant."""

import os

from common import ROOT

WINEPREFIX = os.path.join(ROOT, "build", "bench", "wineprefix")
ROWS = 10000
COLUMNS, LINES = 80, 24
GEOMETRY = f"{COLUMNS}x{LINES}"
FONT, POINTS = "DejaVu Sans Mono", 10
SCREEN, DPI = "1280x1024x24", 96
# The same font size, for the terminals that take pixels.
PIXELS = round(POINTS * DPI / 72)
# The compositor's one output: a frame every 2 ms, for the Wayland watcher.
OUTPUT = "1280x1024@500Hz"
SETTLE = 0.5  # seconds between the window showing and powers starting
STAGES = ("reported", "parsed", "drawn")
BARE, OUTER = "bare", "xterm"
SOFTWARE_GL = {"LIBGL_ALWAYS_SOFTWARE": "1"}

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


class Terminal:
    """kind: "x" draws its own window on the X server; "wayland" is a client of
    the Wayland compositor; "inside" runs inside the outer X terminal; "bare" is
    a pseudo-terminal that the reader reads. argv(program, scratch) is the
    command line up to the command it runs. engine: the key of the same
    program's row on the other display server."""

    def __init__(self, key, title, package, programs, version, kind, argv=None, env=None,
                 settings=None, windows=False, engine=None, draws=True):
        self.key, self.title, self.package = key, title, package
        self.programs, self.version_args, self.kind = programs, version, kind
        self.argv, self.env = argv or (lambda p, d: []), env or {}
        # Files written into the empty home before each run, by their paths in it.
        self.settings = settings or {}
        # The Windows build, whose summary is printed from the outer terminal's screen.
        self.windows = windows
        self.engine = engine
        # False: what it draws never reaches the screen the watcher looks at.
        self.draws = draws

    @property
    def display(self):
        """The display server it needs: "x", "wayland" or None."""
        return {"x": "x", "inside": "x", "wayland": "wayland"}.get(self.kind)


def alacritty(p, d):
    return [p, "--config-file", os.devnull,
            "-o", f'font.normal.family="{FONT}"', "-o", f"font.size={POINTS}",
            "-o", f"window.dimensions.columns={COLUMNS}",
            "-o", f"window.dimensions.lines={LINES}", "-e"]


def kitty(p, d):
    return [p, "--config", "NONE", "-o", f"font_family={FONT}",
            "-o", f"font_size={POINTS}", "-o", "remember_window_size=no",
            "-o", f"initial_window_width={COLUMNS}c",
            "-o", f"initial_window_height={LINES}c"]


TERMINALS = [
    # Told where to print its screen when asked to: only the Windows build's run asks.
    Terminal("xterm", "xterm", "xterm", ["xterm"], ["-version"], "x",
             lambda p, d: [p, "-fa", FONT, "-fs", str(POINTS), "-geometry", GEOMETRY,
                           "-xrm", f"XTerm*printerCommand: cat > {os.path.join(d, 'screen')}",
                           "-xrm", "XTerm*printAttributes: 0", "-e"]),
    Terminal("st", "st", "stterm", ["stterm", "st"], ["-v"], "x",
             lambda p, d: [p, "-f", f"{FONT}:size={POINTS}", "-g", GEOMETRY, "-e"]),
    # -letsp -1: its cells would be a pixel wider than the others' with this font.
    Terminal("urxvt", "rxvt-unicode", "rxvt-unicode", ["urxvt", "rxvt-unicode"], ["-help"], "x",
             lambda p, d: [p, "-fn", f"xft:{FONT}:size={POINTS}", "-letsp", "-1", "+sb",
                           "-geometry", GEOMETRY, "-e"]),
    Terminal("alacritty", "alacritty", "alacritty", ["alacritty"], ["--version"], "x",
             alacritty, dict(SOFTWARE_GL, WINIT_X11_SCALE_FACTOR="1"), engine="alacritty-wayland"),
    Terminal("kitty", "kitty", "kitty", ["kitty"], ["--version"], "x", kitty, SOFTWARE_GL,
             engine="kitty-wayland"),
    Terminal("zutty", "zutty", "zutty", ["zutty"], ["-help"], "x",
             lambda p, d: [p, "-font", FONT.replace(" ", ""), "-fontsize", str(PIXELS),
                           "-geometry", GEOMETRY, "-quiet", "-e"],
             SOFTWARE_GL),
    Terminal("mlterm", "mlterm", "mlterm", ["mlterm"], ["--version"], "x",
             lambda p, d: [p, "--deffont", FONT, "-w", str(PIXELS),
                           "--sb=false", "-g", GEOMETRY, "-e"]),
    Terminal("xfce4-terminal", "xfce4-terminal (VTE)", "xfce4-terminal", ["xfce4-terminal"],
             ["--version"], "x",
             lambda p, d: [p, "--disable-server", "--font", f"{FONT} {POINTS}",
                           "--geometry", GEOMETRY, "--hide-menubar", "--hide-toolbar",
                           "--hide-scrollbar", "-x"]),
    Terminal("qterminal", "qterminal", "qterminal", ["qterminal"], ["--version"], "x",
             lambda p, d: [p, "-e"],
             settings={".config/qterminal.org/qterminal.ini": QTERMINAL_SETTINGS}),
    # Its own engine on the EFL; -W: there is no window manager. Under Xvfb
    # its window stays black, with the EFL's software or OpenGL engine alike.
    Terminal("terminology", "terminology", "terminology", ["terminology"], ["--version"], "x",
             lambda p, d: [p, "-W", f"--font={FONT}/{POINTS}", "-g", GEOMETRY, "-e"],
             draws=False),
    # No status line, so that the pane has all 24 lines; -2: the outer
    # terminal has 256 colours, as the sentinel needs.
    Terminal("tmux", "tmux in xterm", "tmux", ["tmux"], ["-V"], "inside",
             lambda p, d: [p, "-2", "-S", os.path.join(d, "tmux"), "-f", os.devnull,
                           "set-option", "-g", "status", "off", ";", "new-session"]),
    Terminal("wine", "Wine's console in xterm", "wine64",
             ["wine64", "/usr/lib/wine/wine64"], ["--version"], "inside",
             env={"WINEPREFIX": WINEPREFIX, "WINEDEBUG": "-all"}, windows=True),
    # The pixel size, not points: on a compositor's output of no physical
    # size, foot would take points at a DPI of its own.
    Terminal("foot", "foot (Wayland)", "foot", ["foot"], ["--version"], "wayland",
             lambda p, d: [p, "--config", os.devnull, "--font", f"{FONT}:pixelsize={PIXELS}",
                           f"--window-size-chars={GEOMETRY}"]),
    Terminal("alacritty-wayland", "alacritty on Wayland", "alacritty", ["alacritty"],
             ["--version"], "wayland", alacritty, SOFTWARE_GL, engine="alacritty"),
    Terminal("kitty-wayland", "kitty on Wayland", "kitty", ["kitty"], ["--version"], "wayland",
             lambda p, d: kitty(p, d)[:1] + ["-o", "linux_display_server=wayland"] + kitty(p, d)[1:],
             SOFTWARE_GL, engine="kitty"),
    Terminal(BARE, "bare pseudo-terminal", None, [], [], "bare"),
]
BY_KEY = {t.key: t for t in TERMINALS}
