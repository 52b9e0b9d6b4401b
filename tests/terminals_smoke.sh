#!/usr/bin/env bash
# The terminal benchmark once on xterm and the bare pseudo-terminal: it must
# finish, time both and draw its chart. Not a timed test: any time will do.
# Arguments go to bench/terminals.py. Under CI=true, leaving it out fails.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v Xvfb >/dev/null || ! command -v xterm >/dev/null ||
	! command -v xdotool >/dev/null || ! /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
	echo "Terminal benchmark smoke left out: it needs the packages xvfb, xterm, xdotool" \
		"and python3-matplotlib." >&2
	if [ "${CI:-}" = true ]; then
		exit 1
	fi
	exit 0
fi

out=build/smoke-terminals
rm -rf "$out"
mkdir -p "$out"
if ! bench/terminals.py --runs 1 --only xterm,bare --out "$out" "$@" >"$out/stdout"; then
	echo "terminal benchmark smoke: bench/terminals.py failed" >&2
	exit 1
fi
for row in xterm 'bare pseudo-terminal'; do
	if ! grep -Eq "^\| $row \| [^|]+ \| 1 \| [0-9]+ / [0-9]+ / [0-9]+ \|" "$out/stdout"; then
		echo "terminal benchmark smoke: no timed row for $row in:" >&2
		cat "$out/stdout" >&2
		exit 1
	fi
done
if ! file "$out/terminals.png" | grep -q 'PNG image data'; then
	echo "terminal benchmark smoke: $out/terminals.png is not a PNG image" >&2
	exit 1
fi
echo "terminal benchmark smoke: both rows timed, chart drawn ($out)"
