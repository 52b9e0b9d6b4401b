#!/usr/bin/env bash
# The terminal benchmark once on xterm, tmux inside xterm, foot under the
# Wayland compositor and the bare pseudo-terminal: it must finish, time every
# stage of each and keep every run and each watcher's measured delay in its
# data (tests/bench_data.py reads it), and draw its chart; and a run
# interrupted must leave nothing behind, neither a process nor a directory.
# Not a timed test: any time will do. Arguments go to bench/terminals.py.
# Under CI=true, leaving any of it out fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/left_out.sh
. tests/interrupt.sh

if ! command -v Xvfb >/dev/null || ! command -v xterm >/dev/null ||
	! command -v tmux >/dev/null || ! /usr/bin/python3 -c 'import Xlib' 2>/dev/null ||
	! pkg-config --exists x11 xext xdamage 2>/dev/null; then
	left_out "the terminal benchmark smoke" \
		"the packages xvfb, xterm, tmux, python3-xlib, libx11-dev, libxext-dev and libxdamage-dev"
	exit 0
fi
keys=(xterm tmux bare)
# sway makes its buffers in /dev/shm, as its user: 65534 where root runs
# this. A chroot may have none that that user may write.
sway_user=()
[ "$(id -u)" != 0 ] || sway_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if ! command -v sway >/dev/null || ! command -v foot >/dev/null ||
	! pkg-config --exists wayland-client wayland-protocols 2>/dev/null; then
	left_out foot "sway, foot, pkg-config, libwayland-dev and wayland-protocols"
elif ! "${sway_user[@]}" test -w /dev/shm; then
	left_out foot "a /dev/shm that sway's user may write (in a chroot, mount a tmpfs there)"
else
	keys+=(foot)
fi
chart=", chart drawn"
if ! /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
	left_out "the chart" "the package python3-matplotlib"
	chart=
fi

out=build/smoke-terminals
rm -rf "$out"
mkdir -p "$out"
only=$(IFS=,; echo "${keys[*]}")
if ! bench/terminals.py --runs 1 --only "$only" --out "$out" "$@" >"$out/stdout"; then
	echo "terminal benchmark smoke: bench/terminals.py failed" >&2
	exit 1
fi

# checked FILE KEY...: what is missing or wrong in the data bench/terminals.py
# wrote to FILE for those terminals, a line each (tests/bench_data.py).
checked() {
	/usr/bin/python3 tests/bench_data.py "$@"
}

if ! checked "$out/terminals.json" "${keys[@]}" --want session=False >"$out/faults"; then
	sed 's/^/terminal benchmark smoke: /' "$out/faults" >&2
	exit 1
fi
if [ -n "$chart" ] && ! file "$out/terminals.png" | grep -q 'PNG image data'; then
	echo "terminal benchmark smoke: $out/terminals.png is not a PNG image" >&2
	exit 1
fi
echo "terminal benchmark smoke: every stage timed in ${#keys[@]} terminals, every run in the data$chart ($out)"

# Root's tree can be one that the compositor's user may not enter (a clone in
# /root, say): foot must run powers all the same, from there and started
# there. Another user has root unpack the last commit there, and run it,
# through sudo.
# shellcheck disable=SC2016 # the commands root runs expand their own arguments
if [[ $only == *foot* ]] && [ "$(id -u)" != 0 ] && ! sudo -n true 2>/dev/null; then
	left_out "the check of powers where only root may go" \
		"root, or sudo without a password: root alone can make such a place"
elif [[ $only == *foot* ]]; then
	as_root=() tree=$PWD ran=true
	[ "$(id -u)" = 0 ] || as_root=(sudo -n env "PATH=$PATH")
	closed=$("${as_root[@]}" mktemp -d /tmp/powers-closed-XXXXXX)
	: >"$out/closed.log"
	if [ ${#as_root[@]} -gt 0 ]; then
		tree=$closed/tree
		git archive HEAD | "${as_root[@]}" sh -c 'mkdir "$0" && cd "$0" && tar -x &&
			cmake --preset release -DPOWERS_BENCH=ON && cmake --build --preset release' \
			"$tree" >/dev/null 2>>"$out/closed.log" || ran=false
	fi
	[ "$ran" = false ] || "${as_root[@]}" sh -c 'cp "$1/build/release/powers" "$0/" && cd "$0" &&
		exec "$1/bench/terminals.py" --runs 1 --only foot --powers "$0/powers" --out "$0/out"' \
		"$closed" "$tree" >/dev/null 2>>"$out/closed.log" || ran=false
	mkdir -p "$out/closed"
	"${as_root[@]}" cat "$closed/out/terminals.json" >"$out/closed/terminals.json" 2>/dev/null || ran=false
	"${as_root[@]}" rm -r "$closed"
	if [ "$ran" = false ] || ! checked "$out/closed/terminals.json" foot >"$out/faults"; then
		echo "terminal benchmark smoke: foot, with powers where only root may go:" >&2
		cat "$out/closed.log" "$out/faults" >&2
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
	interrupt_at '^\[1/' "$log" "$pid" 30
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
