#!/usr/bin/env bash
# The terminal benchmark's --session on stand-ins for a user's own desktop,
# which this script starts and ends: an X server with no framebuffer file
# under a compositing manager (Xvfb and xcompmgr); sway on its headless
# backend at 60 Hz, tiling, run by an unprivileged user, with and without
# its IPC socket named, and its Xwayland; and weston, which offers no
# capture protocol.
# Pointed at each, the benchmark must start no display server (its process
# tree is sampled throughout), open its windows there (the stand-in is
# asked), time every stage of xterm and of foot, say what the display is,
# and leave nothing behind: no process, no window, no file in the
# stand-in's runtime directory and home, none in its TMPDIR; also when it is
# interrupted, when a terminal fails to start, when a window covers its
# own, and when its window is off the screen. Not a timed test. Under
# CI=true, leaving any of it out fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/left_out.sh

for tool in Xvfb xcompmgr xwininfo sway swaymsg Xwayland weston foot xterm setpriv; do
	if ! command -v "$tool" >/dev/null; then
		left_out "the session smoke" "$tool (./setup installs it)"
		exit 0
	fi
done

out=build/smoke-session
rm -rf "$out"
mkdir -p "$out"
stand_ins=$(mktemp -d /tmp/powers-stand-ins-XXXXXX)
chmod 711 "$stand_ins"
pids=()
finish() {
	for pid in "${pids[@]}"; do
		kill "$pid" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	rm -rf "$stand_ins"
}
trap finish EXIT

# The X stand-in: no -fbdir, and xcompmgr painting the screen.
exec {fd}< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>"$out/Xvfb.log")
pids+=($!)
read -r -t 30 number <&"$fd"
x=:$number
DISPLAY=$x xcompmgr 2>"$out/xcompmgr.log" &
pids+=($!)
# And one whose screen is smaller than the windows.
exec {fd}< <(Xvfb -displayfd 1 -screen 0 400x300x24 -nolisten tcp 2>"$out/Xvfb-small.log")
pids+=($!)
read -r -t 30 number <&"$fd"
small=:$number

# unprivileged DIRECTORY COMMAND...: COMMAND as user 65534 with its home
# and runtime directory in DIRECTORY, which that user owns.
unprivileged() {
	local dir=$1
	mkdir -p "$dir/run" "$dir/home"
	chown 65534:65534 "$dir/run" "$dir/home"
	chmod 700 "$dir/run"
	(cd "$dir/home" && exec env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
		WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
		setpriv --reuid=65534 --regid=65534 --clear-groups "${@:2}") >"$dir/log" 2>&1 &
	pids+=($!)
}

sway=$stand_ins/sway
mkdir "$sway"
printf 'output HEADLESS-1 mode --custom 1280x1024@60Hz\nxwayland enable\n' >"$sway/config"
sockets=$(ls /tmp/.X11-unix)
unprivileged "$sway" sway --config "$sway/config"
weston=$stand_ins/weston
# Its headless backend has had two names: Debian 12's weston 10 knows the first.
for backend in headless-backend.so headless; do
	unprivileged "$weston" weston --backend=$backend --socket=wayland-weston
	sleep 1
	kill -0 "${pids[-1]}" 2>/dev/null && break
done
for _ in $(seq 300); do
	ipc=$(find "$sway/run" -name 'sway-ipc.*' 2>/dev/null | head -1)
	[ -n "$ipc" ] && [ -S "$weston/run/wayland-weston" ] && break
	sleep 0.1
done
if [ -z "$ipc" ] || [ ! -S "$weston/run/wayland-weston" ]; then
	echo "session smoke: the stand-ins did not start:" >&2
	cat "$sway/log" "$weston/log" >&2
	exit 1
fi
wayland=$(find "$sway/run" -name 'wayland-?' -printf '%f\n' | head -1)
# Its Xwayland, on the X socket that came with it, lets in only its own
# user: root, who runs this, too.
for _ in $(seq 300); do
	xwayland=$(comm -13 <(echo "$sockets") <(ls /tmp/.X11-unix) | sed -n 's/^X/:/p' | head -1)
	[ -n "$xwayland" ] && break
	sleep 0.1
done
setpriv --reuid=65534 --regid=65534 --clear-groups env DISPLAY="$xwayland" /usr/bin/python3 -c '
import Xlib.display
from Xlib import X
display = Xlib.display.Display()
display.change_hosts(X.HostInsert, 5, b"localuser\0root")  # FamilyServerInterpreted
display.sync()'

# shown: what the stand-ins show now: each X window's class, each sway view's app_id.
shown() {
	xwininfo -display "$x" -root -tree | grep -o '("[^"]*" "[^"]*")' | sed 's/^/x window /' || true
	swaymsg -s "$ipc" -t get_tree | grep -o '"app_id": "[^"]*"' | sed 's/^/sway view /' || true
}

# sample PID: until PID ends, the names of its descendants and what the
# stand-ins show, ten times a second, a line each.
sample() {
	while kill -0 "$1" 2>/dev/null; do
		ps -e -o pid=,ppid=,comm= | awk -v root="$1" '
			{ parent[$1] = $2; name[$1] = $3 }
			END {
				for (p in parent) {
					q = p
					while (q in parent && q != root)
						q = parent[q]
					if (q == root && p != root)
						print "process " name[p]
				}
			}'
		shown
		sleep 0.1
	done
}

# belongings: what of the stand-ins a run could change: their windows and
# the files in their runtime directories and homes.
belongings() {
	shown
	find "$sway/run" "$sway/home" "$weston/run" "$weston/home" | sort
}

# session NAME SHOWS STATUS ENV... -- ARGUMENTS...: bench/terminals.py
# --session ARGUMENTS with ENV, sampled; it must end with STATUS (0 or 1;
# "interrupted": with SIGINT once its first run has begun), start no display
# server, show SHOWS on a stand-in (unless "-"), and leave nothing behind.
# Its standard error goes to $out/NAME.log.
session() {
	local name=$1 shows=$2 status=$3 scratch pid ended=0 left files
	shift 3
	local env=()
	while [ "$1" != -- ]; do
		env+=("$1")
		shift
	done
	shift
	scratch=$(mktemp -d /tmp/powers-session-XXXXXX)
	belongings >"$out/$name.before"
	env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK -u XDG_RUNTIME_DIR TMPDIR="$scratch" "${env[@]}" \
		bench/terminals.py --session --runs 1 --out "$out/$name" "$@" >/dev/null 2>"$out/$name.log" &
	pid=$!
	sample "$pid" >"$out/$name.seen" &
	if [ "$status" = interrupted ]; then
		for _ in $(seq 600); do
			grep -q '^\[1/' "$out/$name.log" && break
			sleep 0.1
		done
		kill -INT "$pid"
	fi
	wait "$pid" || ended=$?
	wait $! || true
	local faults=()
	if [ "$status" = interrupted ]; then
		[ "$ended" != 0 ] && grep -q 'terminals.py: interrupted' "$out/$name.log" ||
			faults+=("did not say it was interrupted and fail (status $ended)")
	elif [ "$ended" != "$status" ]; then
		faults+=("ended with status $ended, not $status")
	fi
	if grep -Eq '^process (Xvfb|Xorg|Xwayland|Xephyr|sway|weston)$' "$out/$name.seen"; then
		faults+=("started a display server: $(grep -E '^process (X|sway|weston)' "$out/$name.seen" | sort -u | tr '\n' ' ')")
	fi
	if [ "$shows" != - ] && ! grep -qF "$shows" "$out/$name.seen"; then
		faults+=("no $shows on the stand-in while it ran")
	fi
	left=$(grep -lsF "$scratch/" /proc/[0-9]*/environ | cut -d/ -f3 | tr '\n' ' ' || true)
	[ -z "$left" ] || faults+=("left processes $left")
	files=$(find "$scratch" -mindepth 1 -maxdepth 1 -printf '%f ')
	[ -z "$files" ] || faults+=("left files $files in its TMPDIR")
	if ! diff <(belongings) "$out/$name.before" >"$out/$name.changed"; then
		faults+=("left the stand-ins changed: $(tr '\n' ' ' <"$out/$name.changed")")
	fi
	rm -rf "$scratch"
	if [ ${#faults[@]} -gt 0 ]; then
		printf 'session smoke: %s: %s\n' "$name" "${faults[@]}" >&2
		cat "$out/$name.log" >&2
		return 1
	fi
}

# timed NAME KEY... -- WANT...: the data of run NAME holds every stage of
# each terminal KEY, and each PATH=VALUE of WANT (tests/bench_data.py).
timed() {
	local name=$1 keys=() wants=()
	shift
	while [ "$1" != -- ]; do
		keys+=("$1")
		shift
	done
	for want in "${@:2}"; do
		wants+=(--want "$want")
	done
	if ! /usr/bin/python3 tests/bench_data.py "$out/$name/terminals.json" "${keys[@]}" \
		"${wants[@]}" >"$out/$name.faults"; then
		sed "s/^/session smoke: $name: /" "$out/$name.faults" >&2
		return 1
	fi
}

sway_env=(XDG_RUNTIME_DIR="$sway/run" WAYLAND_DISPLAY="$wayland")
session x 'x window ("xterm" "XTerm")' 0 DISPLAY="$x" -- --only xterm,bare
timed x xterm bare -- session=True displays.x.compositing=xcompmgr displays.x.neutral=False
session sway '"app_id": "foot"' 0 "${sway_env[@]}" SWAYSOCK="$ipc" -- --only foot,bare
timed sway foot bare -- displays.wayland.outputs.0.refresh=60.0 \
	"displays.wayland.placement=sway's IPC"
session sway-neutral '"app_id": "foot"' 0 "${sway_env[@]}" -- --only foot --neutral
timed sway-neutral foot -- displays.wayland.neutral=True \
	"displays.wayland.placement=the whole of output HEADLESS-1: the compositor does not say where a window is"
echo "session smoke: xterm on X under xcompmgr, foot on sway at 60 Hz by its IPC and on its whole output: every stage timed, no display server started, nothing left behind"

session weston - 0 XDG_RUNTIME_DIR="$weston/run" WAYLAND_DISPLAY=wayland-weston -- --only foot,bare
if ! grep -q 'left out: foot (Wayland) (weston [0-9.]*: it offers no capture protocol' "$out/weston.log"; then
	echo "session smoke: weston: no line for foot, left out for want of a capture protocol" >&2
	exit 1
fi
echo "session smoke: on weston, foot is left out in one line: $(grep -o 'it offers no capture protocol[^;]*' "$out/weston.log")"

session xwayland - 0 DISPLAY="$xwayland" -- --only xterm,bare
if ! grep -q "left out: xterm (DISPLAY $xwayland is Xwayland" "$out/xwayland.log"; then
	echo "session smoke: xwayland: no line for xterm, left out on Xwayland" >&2
	cat "$out/xwayland.log" >&2
	exit 1
fi
echo "session smoke: on Xwayland, the X terminals are left out in one line"

session sway-interrupted '"app_id": "foot"' interrupted "${sway_env[@]}" SWAYSOCK="$ipc" -- \
	--only foot --runs 3
echo "session smoke: a run on sway, interrupted, left nothing behind"

# A terminal that fails to start, leaving a process behind it.
fake=$stand_ins/fake
mkdir "$fake"
cat >"$fake/xterm" <<'END'
#!/bin/sh
[ "$1" = -version ] && exec echo 'XTerm(379)'
sleep 300 &
echo "xterm: no such font" >&2
exit 3
END
chmod +x "$fake/xterm"
session failed - 1 DISPLAY="$x" PATH="$fake:$PATH" -- --only xterm
grep -q 'xterm ended (status 3) before it started powers: xterm: no such font' "$out/failed.log" || {
	echo "session smoke: failed: no line on the terminal that did not start:" >&2
	cat "$out/failed.log" >&2
	exit 1
}
echo "session smoke: a terminal that did not start is named, and nothing is left behind"

# A window kept above every other one must be named.
/usr/bin/python3 -c '
import sys, time
import Xlib.display
from Xlib import X
d = Xlib.display.Display(sys.argv[1])
w = d.screen().root.create_window(0, 0, 900, 700, 0, d.screen().root_depth,
                                  override_redirect=True)
w.set_wm_name("cover")
w.map()
while True:
    w.configure(stack_mode=X.Above)
    d.sync()
    time.sleep(0.02)' "$x" 2>"$out/cover.log" &
pids+=($!)
session covered - 1 DISPLAY="$x" -- --only xterm
grep -q 'its window is covered by "cover"' "$out/covered.log" || {
	echo "session smoke: covered: the window over the run's was not named:" >&2
	cat "$out/covered.log" >&2
	exit 1
}
echo "session smoke: a window over the run's is named: $(grep -o 'its window is covered by "cover"' "$out/covered.log")"

session off-screen - 1 DISPLAY="$small" -- --only xterm
grep -q 'its window is off the screen, at 0,0 on a screen of 400x300' "$out/off-screen.log" || {
	echo "session smoke: off-screen: the window off the screen was not named:" >&2
	cat "$out/off-screen.log" >&2
	exit 1
}
echo "session smoke: a window off the screen is named: $(grep -o 'its window is off the screen[^;]*' "$out/off-screen.log")"
