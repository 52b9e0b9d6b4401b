#!/usr/bin/env bash
# Builds and tests powers in every configuration this machine can: strict
# warnings as errors with g++ and with clang++, the sanitizers, Linux on
# 64-bit ARM under qemu-user and Windows under Wine where their packages are
# installed; the benchmarks once, a rebuild that must give the same
# bytes, the release's tag check and packages (tests/release.sh), and the
# linters (tests/lint.sh). Under CI=true, leaving any out fails.
set -euo pipefail
cd "$(dirname "$0")/.."

left_out=false
# The test builds hold a few dozen small programs.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# leave_out SUITE WHAT: says which suite is left out for want of what.
leave_out() {
	echo "$1 suite left out: it needs $2." >&2
	left_out=true
}

cmake --workflow --preset dev
cmake --workflow --preset asan

if command -v clang++ >/dev/null; then
	cmake --workflow --preset clang
else
	leave_out clang "the package clang"
fi

if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
	cmake --workflow --preset aarch64
else
	leave_out "64-bit ARM" "the packages g++-aarch64-linux-gnu and qemu-user"
fi

if command -v x86_64-w64-mingw32-g++ >/dev/null &&
	{ command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; }; then
	cmake --workflow --preset windows
else
	leave_out Windows "the packages g++-mingw-w64-x86-64 and wine64"
fi

# The benchmarks once each, so that they cannot rot: the terminal one on
# xterm, tmux inside it and the bare pseudo-terminal.
if command -v valgrind >/dev/null; then
	bench/run.py --runs 1
else
	leave_out benchmark "the package valgrind"
fi
tests/terminals_smoke.sh

# Two builds of the last commit, from trees at different paths, must give
# the same programs and packages.
tests/reproducible.sh

# The release's tag check and packages, as the release workflow makes them.
tests/release.sh

tests/lint.sh

if [ "$left_out" = true ] && [ "${CI:-}" = true ]; then
	exit 1
fi
