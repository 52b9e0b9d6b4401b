#!/usr/bin/env bash
# Builds and tests powers in every configuration this machine can: strict
# warnings as errors, the sanitizers, and the Windows build under Wine where
# mingw-w64 and Wine are installed. Under CI=true, leaving one out fails.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset dev
cmake --workflow --preset asan

if command -v x86_64-w64-mingw32-g++ >/dev/null &&
	{ command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; }; then
	cmake --workflow --preset windows
else
	echo "Windows suite left out: it needs the packages g++-mingw-w64-x86-64 and wine64." >&2
	if [ "${CI:-}" = true ]; then
		exit 1
	fi
fi

# The terminal benchmark, once on xterm and the bare pseudo-terminal.
tests/terminals_smoke.sh

# Two builds of the last commit, from trees at different paths, must give
# the same programs and packages.
tests/reproducible.sh
