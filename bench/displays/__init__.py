"""The ways of showing a terminal's window, a Display each: the headless X
server and Wayland compositor that the benchmark starts, the X and Wayland
sessions it is started in, and the bare pseudo-terminal that nothing draws.
Each gives a terminal its environment, starts it, finds its window, watches
that window for the sentinel and ends what it started."""
