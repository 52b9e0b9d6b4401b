#!/usr/bin/env bash
# Builds and tests powers in every configuration this machine can: strict
# warnings as errors with g++ and with clang++, the sanitizers, Linux on
# 64-bit ARM under qemu-user, Windows under Wine and a static build with musl
# where their packages are installed; the benchmarks once, a rebuild that
# must give the same bytes, the release's tag check and packages
# (tests/release.sh), and the linters (tests/lint.sh). Under CI=true, leaving any out fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/left_out.sh

# The cases that need root (another user, a mount namespace of their own)
# run through sudo for another user, where it asks no password.
if [ "$(id -u)" != 0 ] && ! sudo -n true 2>/dev/null; then
	left_out "the cases that need root" "root, or sudo without a password"
fi

# The test builds hold a few dozen small programs.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

cmake --workflow --preset dev
cmake --workflow --preset asan

if command -v clang++ >/dev/null; then
	cmake --workflow --preset clang
else
	left_out "the clang suite" "the package clang"
fi

if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
	cmake --workflow --preset aarch64
else
	left_out "the 64-bit ARM suite" "the packages g++-aarch64-linux-gnu and qemu-user"
fi

if command -v x86_64-w64-mingw32-g++ >/dev/null &&
	{ command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; }; then
	cmake --workflow --preset windows
else
	left_out "the Windows suite" "the packages g++-mingw-w64-x86-64 and wine64"
fi

if command -v musl-gcc >/dev/null; then
	cmake --workflow --preset musl
else
	left_out "the suite of the static build with musl" "the package musl-tools"
fi

# The benchmarks once each, so that they cannot rot: the terminal one on
# xterm, tmux inside it, foot and the bare pseudo-terminal on the servers it
# starts, and with --session on stand-ins for a user's X and Wayland desktops
# and for GNOME and KDE Plasma.
if command -v valgrind >/dev/null; then
	bench/run.py --runs 1
else
	left_out "the benchmark" "the package valgrind"
fi
tests/terminals_smoke.sh
tests/session_smoke.sh
tests/desktop_smoke.sh
/usr/bin/python3 tests/bench_figures.py
/usr/bin/python3 tests/bench_ways_out.py
/usr/bin/python3 tests/bench_watcher.py
bench/report.py --check
tests/bench_report.sh

# Two builds of the last commit, from trees at different paths, must give
# the same programs and packages.
tests/reproducible.sh

# The release's tag check and packages, as the release workflow makes them.
tests/release.sh

tests/lint.sh
