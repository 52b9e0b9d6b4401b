#!/usr/bin/env bash
# The terminal benchmark's --session on stand-ins for GNOME and KDE Plasma
# (tests/desktop_stand_in.sh), which give their screen to a program only as
# a PipeWire screen cast. On each, one short sitting of foot, xterm on
# Xwayland and the bare pseudo-terminal must leave nothing behind: no
# screen cast stream, no process, no file in the desktop's home or runtime
# directory, none in its TMPDIR. On GNOME it must time every stage of each,
# say the desktop, its version and the route in its data, and leave nothing
# behind when it is interrupted too. On KDE, whose virtual backend sends no
# frame into a screen cast, KWin must grant the route and start its stream,
# and the sitting must leave foot and xterm out saying that no frame came,
# and time the floor. Not a timed test. Under CI=true, leaving any of it
# out fails.
#
#     tests/desktop_smoke.sh [gnome] [kde]   (both unless told)
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/left_out.sh
. tests/interrupt.sh

declare -A needs=([gnome]=mutter [kde]=kwin_wayland)
declare -A routes=([gnome]="mutter's ScreenCast" [kde]="KWin's zkde_screencast_unstable_v1")
# What each desktop's sitting times, and what it leaves out, each with its reason.
declare -A timed=([gnome]="foot xterm bare" [kde]=bare)
declare -A dark=([gnome]="" [kde]="foot xterm")
# The calibration's flashes each must see at least: mutter's stream of its
# Xwayland misses a few of the 40 in some sittings (35 to 40 seen, the
# watcher looking at every frame or idle alike), which the sitting marks
# in its notes; here it is enough that the calibration measured.
delays=30
dark_reason="gives no stream: the stream sent no frame of the screen"
desktops=("$@")
[ ${#desktops[@]} -gt 0 ] || desktops=(gnome kde)
for tool in pipewire wireplumber dbus-daemon pw-dump foot xterm Xwayland unshare; do
	if ! command -v "$tool" >/dev/null; then
		left_out "the desktop smoke" "$tool (./setup installs it)"
		exit 0
	fi
done
if ! pkg-config --exists libpipewire-0.3 || ! /usr/bin/python3 -c 'import gi' 2>/dev/null ||
	[ ! -e /usr/share/plasma-wayland-protocols/zkde-screencast-unstable-v1.xml ]; then
	left_out "the desktop smoke" "the packages libpipewire-0.3-dev, plasma-wayland-protocols and python3-gi"
	exit 0
fi

out=build/smoke-desktop
rm -rf "$out"
mkdir -p "$out"
stand_ins=$(mktemp -d /tmp/powers-desktops-XXXXXX)
chmod 711 "$stand_ins"
stand_in=
finish() {
	[ -z "$stand_in" ] || kill "$stand_in" 2>/dev/null || true
	wait 2>/dev/null || true
	rm -rf "$stand_ins"
}
trap finish EXIT

# belongings DIRECTORY: what of a stand-in a sitting could change: the
# files in its home and runtime directory, and its PipeWire streams. Not
# the desktop's own caches and state: WirePlumber keeps what it chose for
# each stream it has seen, KWin its index of .desktop files and its
# shortcuts, which it writes when it first has a client, and the lock it
# holds on its settings while it writes them.
belongings() {
	find "$1/home" "$1/run" \( -path "$1/home/.cache" -o -path "$1/home/.local/state" \
		-o -path "$1/home/.config/kglobalshortcutsrc" -o -path "$1/home/.config/kwinrc.lock" \) \
		-prune -o -print | sort
	env -u PIPEWIRE_REMOTE XDG_RUNTIME_DIR="$1/run" pw-dump 2>/dev/null | /usr/bin/python3 -c '
import json, sys
for o in json.load(sys.stdin):
    media = o.get("info", {}).get("props", {}).get("media.class", "")
    if media.startswith("Stream/"):
        print("stream", media, o["info"]["props"].get("node.name"))'
}

# sitting DESKTOP NAME STATUS ARGUMENTS...: bench/terminals.py --session
# ARGUMENTS on the stand-in; it must end with STATUS (0; "interrupted": with
# SIGINT once its first run has begun) and leave nothing behind. Its
# standard error goes to $out/NAME.log.
sitting() {
	local desktop=$1 name=$2 status=$3 scratch pid ended=0 left files faults=()
	local dir=$stand_ins/$desktop
	shift 3
	scratch=$(mktemp -d /tmp/powers-desktop-XXXXXX)
	belongings "$dir" >"$out/$name.before"
	(
		set -a
		# shellcheck source=/dev/null # the stand-in writes it
		. "$dir/env"
		set +a
		# matplotlib, which draws the chart, keeps its settings in the home.
		exec "$dir/enter" env TMPDIR="$scratch" MPLCONFIGDIR="$out/$name.matplotlib" \
			bench/terminals.py --session --runs 1 --out "$out/$name" "$@"
	) >/dev/null 2>"$out/$name.log" &
	pid=$!
	if [ "$status" = interrupted ]; then
		interrupt_at '^\[1/' "$out/$name.log" "$pid" 120
	fi
	wait "$pid" || ended=$?
	if [ "$status" = interrupted ]; then
		[ "$ended" != 0 ] && grep -q 'terminals.py: interrupted' "$out/$name.log" ||
			faults+=("did not say it was interrupted and fail (status $ended)")
	elif [ "$ended" != "$status" ]; then
		faults+=("ended with status $ended, not $status")
	fi
	left=$(grep -lsF "$scratch" /proc/[0-9]*/environ | cut -d/ -f3 | tr '\n' ' ' || true)
	[ -z "$left" ] || faults+=("left processes $left")
	files=$(find "$scratch" -mindepth 1 -maxdepth 1 -printf '%f ')
	[ -z "$files" ] || faults+=("left files $files in its TMPDIR")
	if ! diff <(belongings "$dir") "$out/$name.before" >"$out/$name.changed"; then
		faults+=("left the stand-in changed: $(tr '\n' ' ' <"$out/$name.changed")")
	fi
	rm -rf "$scratch"
	if [ ${#faults[@]} -gt 0 ]; then
		printf 'desktop smoke: %s: %s\n' "$name" "${faults[@]}" >&2
		cat "$out/$name.log" >&2
		return 1
	fi
}

for desktop in "${desktops[@]}"; do
	if ! command -v "${needs[$desktop]}" >/dev/null; then
		left_out "the desktop smoke on $desktop" "${needs[$desktop]} (./setup installs it)"
		continue
	fi
	dir=$stand_ins/$desktop
	tests/desktop_stand_in.sh "$desktop" "$dir" 2>"$out/$desktop-stand-in.log" &
	stand_in=$!
	for _ in $(seq 600); do
		[ -e "$dir/env" ] || ! kill -0 "$stand_in" 2>/dev/null && break
		sleep 0.1
	done
	if [ ! -e "$dir/env" ]; then
		echo "desktop smoke: $desktop: the stand-in did not start:" >&2
		cat "$out/$desktop-stand-in.log" >&2
		exit 1
	fi
	route=${routes[$desktop]}
	sitting "$desktop" "$desktop" 0 --only foot,xterm,bare
	wants=()
	[ -n "${dark[$desktop]}" ] || wants=(--want "displays.wayland.route=$route"
		--want "displays.x.route=$route" --want "displays.wayland.desktop.compositor=${needs[$desktop]}")
	# shellcheck disable=SC2086 # the lists of terminals
	/usr/bin/python3 tests/bench_data.py "$out/$desktop/terminals.json" ${timed[$desktop]} "${wants[@]}" --delays "$delays" \
		>"$out/$desktop.faults" || true
	# One short reason on the line, which ends with it; the rest in the data.
	for key in ${dark[$desktop]}; do
		grep -F "terminals.py: left out: $key " "$out/$desktop.log" | grep -q "($route $dark_reason in [0-9]* s)\$" ||
			echo "$key is not left out in one short line for the stream that sent no frame" >>"$out/$desktop.faults"
		/usr/bin/python3 -c 'import json, sys
details = json.load(open(sys.argv[1]))["left_out_details"].get(sys.argv[2]) or ""
sys.exit("KWin 5.27 sends" not in details)' "$out/$desktop/terminals.json" "$key" ||
			echo "$key: the data keeps no details of why it was left out" >>"$out/$desktop.faults"
	done
	if [ -s "$out/$desktop.faults" ]; then
		sed "s/^/desktop smoke: $desktop: /" "$out/$desktop.faults" >&2
		cat "$out/$desktop.log" >&2
		exit 1
	fi
	if [ -z "${dark[$desktop]}" ]; then
		sitting "$desktop" "$desktop-interrupted" interrupted --only foot --runs 3
		echo "desktop smoke: $desktop by $route: foot, xterm on Xwayland and the floor timed in every stage; nothing left behind, also when interrupted"
	else
		echo "desktop smoke: $desktop by $route: granted, its stream started and sent no frame: ${dark[$desktop]} left out saying so, the floor timed; nothing left behind"
	fi
	kill "$stand_in"
	wait "$stand_in" || true
	stand_in=
done
