#!/usr/bin/env bash
# The terminal benchmark once on xterm, tmux inside xterm, foot under the
# Wayland compositor and the bare pseudo-terminal: it must finish, time every
# stage of each, keep every run in its data and draw its chart; and a run
# interrupted must leave nothing behind, neither a process nor a directory.
# Not a timed test: any time will do. Arguments go to bench/terminals.py.
# Under CI=true, leaving any of it out fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/left_out.sh

if ! command -v Xvfb >/dev/null || ! command -v xterm >/dev/null ||
	! command -v xdotool >/dev/null || ! command -v tmux >/dev/null; then
	left_out "the terminal benchmark smoke" "the packages xvfb, xterm, xdotool and tmux"
	exit 0
fi
only=xterm,tmux,bare
rows=(xterm 'tmux in xterm' 'bare pseudo-terminal')
if command -v sway >/dev/null && command -v foot >/dev/null &&
	pkg-config --exists wayland-client 2>/dev/null; then
	only+=,foot
	rows+=('foot (Wayland)')
else
	left_out foot "sway, foot, pkg-config and libwayland-dev"
fi
chart=", chart drawn"
if ! /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
	left_out "the chart" "the package python3-matplotlib"
	chart=
fi

out=build/smoke-terminals
rm -rf "$out"
mkdir -p "$out"
if ! bench/terminals.py --runs 1 --only "$only" --out "$out" "$@" >"$out/stdout"; then
	echo "terminal benchmark smoke: bench/terminals.py failed" >&2
	exit 1
fi

# What each row must hold, by the name of its column: a pattern. A stage of
# one run is its time in whole milliseconds.
export SMOKE_WANTED='version	.
runs	^1$
reported, ms	^[0-9]+$
parsed, ms	^[0-9]+$
drawn, ms	^[0-9]+$'

# faults ROW [DIRECTORY]: what is missing or wrong in ROW of the table that
# bench/terminals.py wrote to DIRECTORY ($out), a line each.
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
	$2 == "terminal" && !header++ {
		for (i = 2; i < NF; i++)
			column[$i] = i
	}
	$2 == row && !found {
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
	}' "${2:-$out}/terminals.md"
}

# rounds ROW: the rounds the data holds for ROW, the warm-up's 0 first.
rounds() {
	/usr/bin/python3 -c '
import json, sys
data = json.load(open(sys.argv[1]))
print(*[run["round"] for t in data["terminals"] if t["title"] == sys.argv[2]
        for run in t["runs"]])' "$out/terminals.json" "$1"
}

failed=false
for row in "${rows[@]}"; do
	while IFS= read -r fault; do
		echo "terminal benchmark smoke: $row: $fault" >&2
		failed=true
	done < <(faults "$row")
	if [ "$(rounds "$row")" != "0 1" ]; then
		echo "terminal benchmark smoke: $row: rounds \"$(rounds "$row")\" in the data, not \"0 1\"" >&2
		failed=true
	fi
done
if [ -n "$chart" ] && ! file "$out/terminals.png" | grep -q 'PNG image data'; then
	echo "terminal benchmark smoke: $out/terminals.png is not a PNG image" >&2
	failed=true
fi
if [ "$failed" = true ]; then
	cat "$out/terminals.md" >&2
	exit 1
fi
echo "terminal benchmark smoke: every stage timed in ${#rows[@]} rows, every run in the data$chart ($out)"

# Root's tree can be one that the compositor's user may not enter (a clone in
# /root, say): foot must run powers all the same, from there and started
# there.
if [[ $only == *foot* ]] && [ "$(id -u)" = 0 ]; then
	closed=$(mktemp -d /tmp/powers-closed-XXXXXX)
	cp build/release/powers "$closed/"
	ran=true
	(cd "$closed" && "$OLDPWD/bench/terminals.py" --runs 1 --only foot --powers "$closed/powers" \
		--out "$OLDPWD/$out/closed") >/dev/null 2>"$out/closed.log" || ran=false
	rm -r "$closed"
	if [ "$ran" = false ] || [ -n "$(faults 'foot (Wayland)' "$out/closed")" ]; then
		echo "terminal benchmark smoke: foot, with powers where only root may go:" >&2
		cat "$out/closed.log" >&2
		[ "$ran" = false ] || faults 'foot (Wayland)' "$out/closed" >&2
		exit 1
	fi
	echo "terminal benchmark smoke: foot ran powers from where only root may go"
fi

# interrupted NAME: a run on terminal NAME, interrupted once its warm-up has
# begun, must say so, fail, and leave no process with its directory in its
# environment and nothing in its TMPDIR. The compositor runs as another user
# when root runs this, so that user must be able to pass through TMPDIR.
interrupted() {
	local scratch log pid left files
	scratch=$(mktemp -d /tmp/powers-smoke-XXXXXX)
	chmod 711 "$scratch"
	log=$out/interrupted.log
	TMPDIR=$scratch bench/terminals.py --runs 3 --only "$1" --out "$out/interrupted" \
		>/dev/null 2>"$log" &
	pid=$!
	for _ in $(seq 300); do
		grep -q '^\[1/' "$log" && break
		sleep 0.1
	done
	kill -INT "$pid"
	if wait "$pid"; then
		echo "terminal benchmark smoke: a run on $1 ended well when interrupted" >&2
		return 1
	fi
	left=$(grep -lsF "$scratch/" /proc/[0-9]*/environ | cut -d/ -f3 | tr '\n' ' ' || true)
	files=$(find "$scratch" -mindepth 1 -maxdepth 1 -printf '%f ')
	if ! grep -q 'interrupted' "$log" || [ -n "$left" ] || [ -n "$files" ]; then
		echo "terminal benchmark smoke: a run on $1, interrupted, left processes [$left]" \
			"and files [$files]:" >&2
		cat "$log" >&2
		return 1
	fi
	rmdir "$scratch"
}
if [[ $only == *foot* ]]; then
	interrupted foot
	echo "terminal benchmark smoke: a run on foot, interrupted, left nothing behind"
fi
