#!/usr/bin/env bash
# The terminal benchmark once on xterm, tmux inside xterm and the bare
# pseudo-terminal: it must finish, time every stage of each and draw its
# chart. Not a timed test: any time will do. Arguments go to
# bench/terminals.py. Under CI=true, leaving any of it out fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/left_out.sh

if ! command -v Xvfb >/dev/null || ! command -v xterm >/dev/null ||
	! command -v xdotool >/dev/null || ! command -v tmux >/dev/null; then
	left_out "the terminal benchmark smoke" "the packages xvfb, xterm, xdotool and tmux"
	exit 0
fi
chart=", chart drawn"
if ! /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
	left_out "the chart" "the package python3-matplotlib"
	chart=
fi

out=build/smoke-terminals
rm -rf "$out"
mkdir -p "$out"
if ! bench/terminals.py --runs 1 --only xterm,tmux,bare --out "$out" "$@" >"$out/stdout"; then
	echo "terminal benchmark smoke: bench/terminals.py failed" >&2
	exit 1
fi

# What each row must hold, by the name of its column: a pattern. A stage is
# min / median / max in whole milliseconds.
export SMOKE_WANTED='version	.
runs	^1$
reported, ms	^[0-9]+ / [0-9]+ / [0-9]+$
parsed, ms	^[0-9]+ / [0-9]+ / [0-9]+$
drawn, ms	^[0-9]+ / [0-9]+ / [0-9]+$'

# faults ROW: what is missing or wrong in ROW of the table, a line each.
faults() {
	awk -v row="$1" '
	BEGIN {
		n = split(ENVIRON["SMOKE_WANTED"], wanted, "\n")
		for (i = 1; i <= n; i++) {
			split(wanted[i], pair, "\t")
			name[i] = pair[1]
			pattern[i] = pair[2]
		}
		FS = "|"
	}
	/^\|/ {
		for (i = 2; i < NF; i++)
			gsub(/^ +| +$/, "", $i)
	}
	$2 == "terminal" {
		for (i = 2; i < NF; i++)
			column[$i] = i
	}
	$2 == row {
		found = 1
		for (i = 1; i <= n; i++) {
			if (!(name[i] in column))
				print "no column \"" name[i] "\""
			else if ($column[name[i]] !~ pattern[i])
				print name[i] ": \"" $column[name[i]] "\""
		}
	}
	END {
		if (!found)
			print "no row"
	}' "$out/terminals.md"
}

failed=false
for row in xterm 'tmux in xterm' 'bare pseudo-terminal'; do
	while IFS= read -r fault; do
		echo "terminal benchmark smoke: $row: $fault" >&2
		failed=true
	done < <(faults "$row")
done
if [ -n "$chart" ] && ! file "$out/terminals.png" | grep -q 'PNG image data'; then
	echo "terminal benchmark smoke: $out/terminals.png is not a PNG image" >&2
	failed=true
fi
if [ "$failed" = true ]; then
	cat "$out/terminals.md" >&2
	exit 1
fi
echo "terminal benchmark smoke: every stage timed in all three rows$chart ($out)"
