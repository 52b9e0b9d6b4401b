#!/usr/bin/env bash
# shellcheck disable=SC2317,SC2016 # finish and xwayland run from trap and from ready; the scripts it writes expand later
# A stand-in for a user's desktop, started as a login would have it, with
# everything it writes in DIRECTORY and nothing changed on the machine:
#
#     tests/desktop_stand_in.sh gnome | kde | sway DIRECTORY
#
# Each has a D-Bus session of its own (its bus at DIRECTORY/bus), PipeWire
# and WirePlumber in it, and Xwayland:
#   gnome: mutter headless with a virtual monitor of 1920x1080;
#   kde:   KWin on its virtual backend, 1920x1080;
#   sway:  sway on its headless backend, 1920x1080 at 60 Hz, with the
#          desktop portal, whose xdg-desktop-portal-wlr chooses the output
#          without asking.
# Once it is ready it writes DIRECTORY/env, what a program on that desktop
# has in its environment (`set -a; . DIRECTORY/env; set +a`), and
# DIRECTORY/enter, which runs a command in the desktop's namespaces
# (`DIRECTORY/enter COMMAND...`), and waits. SIGTERM or SIGINT ends
# everything it started and takes both away.
#
# Run by root, all of it runs as root but sway, which will not: it runs as
# user 65534, and its Xwayland lets root in too.
# mutter and KWin run in a user namespace of their own, as its root, with a
# mount namespace in it. KWin carries a file capability, cap_sys_resource,
# which a container whose bounding set lacks it refuses to exec; in the
# namespace every capability is in the set, and it starts as installed.
# KWin knows a client by its program, which it can read only of a process
# in its own namespace: so the desktop's programs run in it, by enter.
# Where there is no such namespace to be had (the kernel makes none for a
# process in a chroot, and only root may map every user), they run as this
# script's user, as on a login, and KWin, where the bounding set lacks its
# capability, from a copy without it.
set -euo pipefail

SIZE=1920x1080
NOBODY=65534
kind=${1:-} dir=${2:-}
case $kind in gnome | kde | sway) ;; *)
	echo "usage: tests/desktop_stand_in.sh gnome | kde | sway DIRECTORY" >&2
	exit 2
	;;
esac
[ -n "$dir" ] && mkdir -p "$dir" && dir=$(cd "$dir" && pwd)
run=$dir/run home=$dir/home
rm -rf "$run" "$home"
mkdir -p "$run" "$home"
chmod 700 "$run"
user=()
if [ "$(id -u)" -eq 0 ] && [ "$kind" = sway ]; then
	chmod 711 "$dir"
	chown "$NOBODY:$NOBODY" "$run" "$home"
	user=(setpriv "--reuid=$NOBODY" "--regid=$NOBODY" --clear-groups)
fi

pids=()
finish() {
	trap - EXIT INT TERM
	rm -f "$dir/env" "$dir/enter"
	for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
		kill "${pids[i]}" 2>/dev/null || true
	done
	wait 2>/dev/null || true
}
trap finish EXIT
trap 'exit 0' INT TERM

bus=unix:path=$run/bus
session=(env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$run" DBUS_SESSION_BUS_ADDRESS="$bus"
	GSETTINGS_BACKEND=memory LIBGL_ALWAYS_SOFTWARE=1)

# started NAME COMMAND...: COMMAND in the session, its output in
# DIRECTORY/NAME.log; sway as its user.
started() {
	local name=$1 as=()
	shift
	[ "$name" != sway ] || as=("${user[@]}")
	(cd "$home" && exec "${as[@]}" "${session[@]}" "$@") >"$dir/$name.log" 2>&1 &
	pids+=($!)
}

# ready WHAT TEST...: wait up to 30 s for TEST to hold, else fail naming WHAT.
ready() {
	local what=$1
	shift
	for _ in $(seq 300); do
		"$@" >/dev/null && return 0
		sleep 0.1
	done
	echo "desktop_stand_in: $kind: $what did not start:" >&2
	tail -n 5 "$dir"/*.log >&2
	exit 1
}

# xwayland: the display and authority of the desktop's Xwayland, which runs
# in its runtime directory (sway's is no child of sway's).
xwayland() {
	local pid
	pid=$(grep -lsxF "XDG_RUNTIME_DIR=$run" --null-data /proc/[0-9]*/environ | cut -d/ -f3 |
		while read -r p; do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = Xwayland ] && echo "$p"; done |
		head -1)
	[ -n "$pid" ] || return 1
	tr '\0' '\n' <"/proc/$pid/cmdline" | awk '
		/^:[0-9]+$/ { print "DISPLAY=" $0 }
		previous == "-auth" { print "XAUTHORITY=" $0 }
		{ previous = $0 }' >"$dir/x.env"
	grep -q '^DISPLAY=' "$dir/x.env"
}

started dbus dbus-daemon --nofork --session --address="$bus"
ready "the D-Bus session" test -S "$run/bus"
started pipewire pipewire
ready PipeWire test -S "$run/pipewire-0"
started wireplumber wireplumber

# mutter and KWin make their X sockets in /tmp/.X11-unix, which mutter
# wants writable by all: in its mount namespace each has a directory of its
# own there. X clients reach its Xwayland by the abstract socket of the same
# name, which every process on the machine shares.
# Where there is none yet, it is made as the X packages make it at boot.
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
mkdir -p "$dir/x11"
chmod 1777 "$dir/x11"

namespace=false
if [ "$(id -u)" -eq 0 ] && unshare --user true 2>/dev/null; then
	namespace=true
fi

# spaced NAME COMMAND...: COMMAND started as by started, in a user namespace
# that maps every user and group to itself (so that a terminal in it may
# give its pseudo-terminal to the group tty), with a mount namespace in it;
# where there is none, as it is.
spaced() {
	local name=$1 go=$dir/$1.go pid
	shift
	if [ "$namespace" = false ]; then
		started "$name" "$@"
		return
	fi
	mkfifo "$go"
	started "$name" unshare --user --mount --propagation private sh -c \
		'read -r _ <"$1" && rm "$1" && mount --bind "$0" /tmp/.X11-unix && shift && exec "$@"' \
		"$dir/x11" "$go" "$@"
	pid=${pids[-1]}
	ready "the namespace of $name" apart "$pid"
	echo "0 0 4294967295" >"/proc/$pid/uid_map"
	echo "0 0 4294967295" >"/proc/$pid/gid_map"
	echo >"$go"
}

# apart PID: whether PID is in a user namespace other than this script's.
apart() {
	[ "$(readlink "/proc/$1/ns/user")" != "$(readlink /proc/self/ns/user)" ]
}

environment=(HOME="$home" XDG_RUNTIME_DIR="$run" DBUS_SESSION_BUS_ADDRESS="$bus")
case $kind in
gnome)
	spaced mutter mutter --headless --wayland --virtual-monitor "$SIZE" --wayland-display=wayland-gnome
	ready mutter test -S "$run/wayland-gnome"
	environment+=(WAYLAND_DISPLAY=wayland-gnome XDG_CURRENT_DESKTOP=GNOME)
	;;
kde)
	# As a Plasma login has it: KWin's index of the .desktop files does not
	# notice this folder if it comes after KWin has first looked.
	mkdir -p "$home/.local/share/applications"
	kwin=kwin_wayland
	# Bit 24 of the bounding set: CAP_SYS_RESOURCE.
	if [ "$namespace" = false ] && ((!(0x$(awk '/^CapBnd:/ { print $2 }' /proc/self/status) >> 24 & 1))); then
		kwin=$dir/kwin_wayland
		cp "$(command -v kwin_wayland)" "$kwin"
	fi
	spaced kwin "$kwin" --virtual --width "${SIZE%x*}" --height "${SIZE#*x}" \
		--socket wayland-kde --xwayland
	ready KWin test -S "$run/wayland-kde"
	environment+=(WAYLAND_DISPLAY=wayland-kde XDG_CURRENT_DESKTOP=KDE)
	;;
sway)
	mkdir -p "$home/.config/xdg-desktop-portal-wlr"
	printf '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n' \
		>"$home/.config/xdg-desktop-portal-wlr/config"
	printf 'output HEADLESS-1 mode --custom %s@60Hz\nxwayland force\n' "$SIZE" >"$dir/sway.config"
	session+=(WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1
		XDG_CURRENT_DESKTOP=sway)
	started sway sway --config "$dir/sway.config"
	ready sway compgen -G "$run/wayland-[0-9]"
	wayland=$(basename "$(compgen -G "$run/wayland-[0-9]" | head -1)")
	ready "sway's IPC" compgen -G "$run/sway-ipc.*.sock"
	# sway gives its programs SWAYSOCK, as it does on a login.
	environment+=(WAYLAND_DISPLAY="$wayland" XDG_CURRENT_DESKTOP=sway
		SWAYSOCK="$(compgen -G "$run/sway-ipc.*.sock" | head -1)")
	# The portal comes when it is first asked for, as on a login: it and its
	# backend need the compositor's socket in the bus's activation environment.
	"${session[@]}" dbus-update-activation-environment WAYLAND_DISPLAY="$wayland" \
		XDG_CURRENT_DESKTOP=sway
	;;
esac
ready Xwayland xwayland
if [ "$kind" = sway ] && [ ${#user[@]} -gt 0 ]; then
	# sway's Xwayland lets in its own user alone: root, who may run the clients, too.
	mapfile -t x <"$dir/x.env"
	"${user[@]}" env "${x[@]}" /usr/bin/python3 -c '
import Xlib.display
from Xlib import X
display = Xlib.display.Display()
display.change_hosts(X.HostInsert, 5, b"localuser\0root")  # FamilyServerInterpreted
display.sync()'
fi
desktop=${pids[3]}
if [ "$kind" = sway ] || [ "$namespace" = false ]; then
	printf '#!/bin/sh\nexec "$@"\n' >"$dir/enter"
else
	printf '#!/bin/sh\nexec nsenter --user --mount --preserve-credentials --target %s --wd="$PWD" "$@"\n' \
		"$desktop" >"$dir/enter"
fi
chmod +x "$dir/enter"
printf '%s\n' "${environment[@]}" >"$dir/env.new"
cat "$dir/x.env" >>"$dir/env.new"
rm -f "$dir/x.env"
mv "$dir/env.new" "$dir/env"
echo "desktop_stand_in: $kind ready: set -a; . $dir/env; set +a" >&2
# Until told to end, or the desktop ends.
while kill -0 "$desktop" 2>/dev/null; do
	sleep 0.2
done
echo "desktop_stand_in: $kind: the desktop ended:" >&2
tail -n 5 "$dir"/*.log >&2
exit 1
