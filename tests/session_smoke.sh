#!/usr/bin/env bash
# The terminal benchmark's --session on stand-ins for a user's own desktop,
# which this script starts and ends: an X server with no framebuffer file
# under a compositing manager (Xvfb and xcompmgr), and one under GNOME's
# window and compositing manager (mutter --x11); sway on its headless
# backend at 60 Hz and 1920x1080, tiling with title bars, run by an
# unprivileged user (the invoking one where that is not root), with and
# without its IPC socket named, and its Xwayland; and weston, which offers
# no capture protocol.
# Pointed at each, the benchmark must start no display server (no process
# of its tree listens on a display's socket; sampled throughout), open its
# windows there (the stand-in is asked), time every stage of xterm, foot
# and alacritty, say what the display is, and leave nothing behind: no
# process, no window, no file in the stand-in's runtime directory and home,
# none in its TMPDIR; also when it is interrupted (keeping the runs it
# measured), when a terminal fails to start (the sitting going on without
# it), when a window covers its own, and when its window is off the screen.
# Not a timed test. Under CI=true, leaving any of it out fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/left_out.sh
. tests/interrupt.sh

for tool in Xvfb xcompmgr xwininfo xprop mutter dbus-run-session sway swaymsg Xwayland weston foot \
	alacritty xterm setpriv; do
	if ! command -v "$tool" >/dev/null; then
		left_out "the session smoke" "$tool (./setup installs it)"
		exit 0
	fi
done

# The stand-ins that need a user of their own: user 65534 where root runs
# this, else the invoking user, as for a contributor at home.
if [ "$(id -u)" = 0 ]; then
	owner=65534:65534
	as_owner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
	owner=$(id -u):$(id -g)
	as_owner=()
fi
# sway makes its buffers in /dev/shm, as that user. A chroot may have none
# that that user may write.
if ! "${as_owner[@]}" test -w /dev/shm; then
	left_out "the session smoke" "a /dev/shm that the stand-ins' user may write (in a chroot, mount a tmpfs there)"
	exit 0
fi

out=build/smoke-session
rm -rf "$out"
mkdir -p "$out"
stand_ins=$(mktemp -d /tmp/powers-stand-ins-XXXXXX)
chmod 711 "$stand_ins"
pids=()
finish() {
	for pid in "${pids[@]}"; do
		kill -- "$pid" 2>/dev/null || true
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
# GNOME's on Xorg: mutter as the window and compositing manager, on a
# screen of a desktop's size, in a process group of its own with its bus.
# On Xvfb, mutter 43 left a terminal's last drawing off the screen in about
# one run in five (the window held the sentinel, the screen did not, for
# as long as it stayed); talking to the X server synchronously, it does not.
# Xorg's dummy video driver, nearer a user's Xorg, is no better: with four
# processes busy beside it and no MUTTER_SYNC, xterm failed so in 2 of 20
# runs, and in 3 of 9 in another sitting, before it was left out (5 of 20
# on Xvfb); with it, in none of 20. The README says so. What is missed is a
# repaint, not the drawing: a window mapped over the whole screen for 0.2 s,
# 4 s into such a run, brought the sentinel out (2 runs of 2 drawn at 3.6 s).
exec {fd}< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>"$out/Xvfb-mutter.log")
pids+=($!)
read -r -t 30 number <&"$fd"
gnome=:$number
DISPLAY=$gnome MUTTER_SYNC=1 setsid dbus-run-session -- mutter --x11 --replace >"$out/mutter.log" 2>&1 &
pids+=("-$!")

# unprivileged DIRECTORY COMMAND...: COMMAND as the stand-ins' user with its
# home and runtime directory in DIRECTORY, which that user owns.
unprivileged() {
	local dir=$1
	mkdir -p "$dir/run" "$dir/home"
	chown "$owner" "$dir/run" "$dir/home"
	chmod 700 "$dir/run"
	(cd "$dir/home" && exec env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
		WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
		"${as_owner[@]}" "${@:2}") >"$dir/log" 2>&1 &
	pids+=($!)
}

sway=$stand_ins/sway
mkdir "$sway"
printf 'output HEADLESS-1 mode --custom 1920x1080@60Hz\nxwayland enable\n' >"$sway/config"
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
for _ in $(seq 300); do
	xprop -display "$gnome" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
	sleep 0.1
done
if [ -z "$ipc" ] || [ ! -S "$weston/run/wayland-weston" ] ||
	! xprop -display "$gnome" -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; then
	echo "session smoke: the stand-ins did not start:" >&2
	cat "$sway/log" "$weston/log" "$out/mutter.log" >&2
	exit 1
fi
wayland=$(find "$sway/run" -name 'wayland-?' -printf '%f\n' | head -1)
# Its Xwayland, on the X socket that came with it, lets in only its own
# user: root, who runs this, too, where that user is 65534.
for _ in $(seq 300); do
	xwayland=$(comm -13 <(echo "$sockets") <(ls /tmp/.X11-unix) | sed -n 's/^X/:/p' | head -1)
	[ -n "$xwayland" ] && break
	sleep 0.1
done
[ ${#as_owner[@]} = 0 ] || "${as_owner[@]}" env DISPLAY="$xwayland" /usr/bin/python3 -c '
import Xlib.display
from Xlib import X
display = Xlib.display.Display()
display.change_hosts(X.HostInsert, 5, b"localuser\0root")  # FamilyServerInterpreted
display.sync()'

# shown: what the stand-ins show now: each X window's class, each sway view's app_id.
shown() {
	for display in "$x" "$gnome"; do
		xwininfo -display "$display" -root -tree | grep -o '("[^"]*" "[^"]*")' |
			sed "s/^/x window on $display /" || true
	done
	swaymsg -s "$ipc" -t get_tree | grep -o '"app_id": "[^"]*"' | sed 's/^/sway view /' || true
}

# descendants PID: the pid and name of each process under PID, a line each.
descendants() {
	ps -e -o pid=,ppid=,comm= | awk -v root="$1" '
		{ parent[$1] = $2; name[$1] = $3 }
		END {
			for (p in parent) {
				q = p
				while (q in parent && q != root)
					q = parent[q]
				if (q == root && p != root)
					print p, name[p]
			}
		}'
}

# servers PID: each display server under PID, by the X or Wayland socket it
# listens on: "server NAME listens on PATH", a line each. Not by its name: a
# program that only says its version is no server.
servers() {
	local found
	found=$(descendants "$1")
	[ -n "$found" ] || return 0
	{
		echo "$found"
		# shellcheck disable=SC2046 # a path for each pid
		find $(echo "$found" | awk '{ print "/proc/" $1 "/fd" }') -lname 'socket:*' \
			-printf '%h %l\n' 2>/dev/null || true
	} | awk '
		NR == FNR && /^\/proc\// {
			split($1, part, "/")
			gsub(/[^0-9]/, "", $2)
			owner[$2] = name[part[3]]
			next
		}
		NR == FNR { pid = $1; sub(/^[0-9]+ /, ""); name[pid] = $0; next }
		$4 == "00010000" && ($7 in owner) && $8 ~ /(\.X11-unix\/X[0-9]+|\/wayland-[^\/]+)$/ {
			print "server " owner[$7] " listens on " $8
		}' - /proc/net/unix
}

# sample PID: until PID ends, the display servers under it and what the
# stand-ins show, ten times a second, a line each.
sample() {
	while kill -0 "$1" 2>/dev/null; do
		servers "$1"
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
# "interrupted": with SIGINT once its first run has ended), start no display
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
		interrupt_at '^\[2/' "$out/$name.log" "$pid" 60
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
	if grep -q '^server ' "$out/$name.seen"; then
		faults+=("started a display server: $(grep '^server ' "$out/$name.seen" | sort -u | tr '\n' ' ')")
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
session x "x window on $x (\"xterm\" \"XTerm\")" 0 DISPLAY="$x" -- --only xterm,bare
timed x xterm bare -- session=True displays.x.compositing=xcompmgr displays.x.neutral=False
session mutter "x window on $gnome (\"xterm\" \"XTerm\")" 0 DISPLAY="$gnome" -- --only xterm,bare --runs 5
timed mutter xterm bare -- displays.x.compositing=Mutter displays.x.window_manager=True \
	displays.x.calibration.flashes=40
# Long enough to have shown a window watched where it first showed, not
# where sway put it once it had drawn its title bar; floated by sway's IPC,
# each window has the headless runs' cells.
session sway '"app_id": "foot"' 0 "${sway_env[@]}" SWAYSOCK="$ipc" -- \
	--only foot,alacritty-wayland,bare --runs 30
timed sway foot alacritty-wayland bare -- displays.wayland.outputs.0.refresh=60.0 \
	displays.wayland.outputs.0.mode=1920x1080 "displays.wayland.placement=sway's IPC" \
	'terminals.*.runs.*.cells=80x24' displays.wayland.version="$(sway --version | grep -o '[0-9][0-9.]*' | head -1)"
session sway-neutral '"app_id": "foot"' 0 "${sway_env[@]}" -- --only foot --neutral
timed sway-neutral foot -- displays.wayland.neutral=True \
	"displays.wayland.placement=the whole of output HEADLESS-1: the compositor does not say where a window is"
echo "session smoke: xterm on X under xcompmgr and under mutter, foot and alacritty on sway at 60 Hz by its IPC (30 runs, 80x24 cells) and foot on its whole output: every stage timed, no display server started, nothing left behind"

session weston - 0 XDG_RUNTIME_DIR="$weston/run" WAYLAND_DISPLAY=wayland-weston -- --only foot,bare
if ! grep -q 'left out: foot (Wayland) (weston [0-9.]*: it offers no capture protocol' "$out/weston.log"; then
	echo "session smoke: weston: no line for foot, left out for want of a capture protocol" >&2
	exit 1
fi
echo "session smoke: on weston, foot is left out in one line: $(grep -o 'it offers no capture protocol[^;)]*' "$out/weston.log")"

session xwayland - 0 DISPLAY="$xwayland" -- --only xterm,bare
if ! grep -q "left out: xterm (DISPLAY $xwayland is Xwayland" "$out/xwayland.log"; then
	echo "session smoke: xwayland: no line for xterm, left out on Xwayland" >&2
	cat "$out/xwayland.log" >&2
	exit 1
fi
echo "session smoke: on Xwayland, the X terminals are left out in one line"

session sway-interrupted '"app_id": "foot"' interrupted "${sway_env[@]}" SWAYSOCK="$ipc" -- \
	--only foot --runs 3
timed sway-interrupted foot -- "incomplete=interrupted (SIGINT)"
echo "session smoke: a sitting on sway, interrupted, kept the runs it measured, marked incomplete, and left nothing behind"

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
session failed - 1 DISPLAY="$x" PATH="$fake:$PATH" -- --only xterm,bare --runs 3
grep -q 'xterm ended (status 3) before it started powers: xterm: no such font' "$out/failed.log" || {
	echo "session smoke: failed: no line on the terminal that did not start:" >&2
	cat "$out/failed.log" >&2
	exit 1
}
never='xterm ended (status 3) before it started powers: xterm: no such font'
timed failed bare -- incomplete=None "terminals.0.runs.*.failed=$never" \
	"terminals.0.left_out=left out after 2 failed runs in a row, the last: $never"
echo "session smoke: a terminal that did not start is named, left out after two runs with the sitting going on, and nothing is left behind"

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
echo "session smoke: a window over the run's is named: $(grep -o 'its window is covered by "cover"' "$out/covered.log" | head -1)"

session off-screen - 1 DISPLAY="$small" -- --only xterm
grep -q 'its window is off the screen, at 0,0 on a screen of 400x300' "$out/off-screen.log" || {
	echo "session smoke: off-screen: the window off the screen was not named:" >&2
	cat "$out/off-screen.log" >&2
	exit 1
}
echo "session smoke: a window off the screen is named: $(grep -o 'its window is off the screen[^;]*' "$out/off-screen.log" | head -1)"
