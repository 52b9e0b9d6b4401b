#!/usr/bin/env bash
# Builds the last commit twice, from trees at different paths, seconds apart,
# in time zones 26 hours apart and under different umasks, and compares the
# programs, the packages and SHA256SUMS byte for byte. The dev build is the
# one with debug information, which names the source and build trees.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/left_out.sh
root=$PWD
work=$root/build/reproducible

presets=(release dev)
if command -v x86_64-w64-mingw32-g++ >/dev/null; then
	presets+=(windows-release)
else
	left_out "the Windows build" "the package g++-mingw-w64-x86-64"
fi
if command -v musl-gcc >/dev/null; then
	presets+=(musl-release)
else
	left_out "the static build with musl" "the package musl-tools"
fi
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
	echo "reproducible.sh: uncommitted changes are not part of this check." >&2
fi

# build TREE TZ UMASK
build() {
	git clone --quiet "$root" "$1"
	(
		cd "$1"
		umask "$3"
		export TZ="$2"
		for preset in "${presets[@]}"; do
			cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null
			cmake --build --preset "$preset" >/dev/null
			if [ "$preset" != dev ]; then
				(cd "build/$preset" && cpack >/dev/null)
			fi
		done
	)
}

rm -rf "$work"
a=$work/a/powers
b=$work/second/tree/powers
build "$a" XYZ-14 022
sleep 2
build "$b" ABC+12 077

echo "reproducible.sh: $(git rev-parse --short HEAD) built in $a (UTC+14, umask 022)"
echo "reproducible.sh: and in $b (UTC-12, umask 077):"
status=0
for preset in "${presets[@]}"; do
	# The program, and the packages SHA256SUMS lists: two for Linux, one
	# for Windows, one for any Linux.
	case $preset in
	release) names=(powers) packages=2 ;;
	dev) names=(powers) packages=0 ;;
	windows-release) names=(powers.exe) packages=1 ;;
	musl-release) names=(powers) packages=1 ;;
	esac
	if [ "$packages" -gt 0 ]; then
		sums=$a/build/$preset/SHA256SUMS
		mapfile -t listed < <(cut -d' ' -f3- "$sums" 2>/dev/null)
		if [ "${#listed[@]}" -ne "$packages" ]; then
			echo "missing    packages: build/$preset/SHA256SUMS lists ${#listed[@]}, not $packages"
			status=1
		fi
		names+=("${listed[@]}" SHA256SUMS)
	fi
	for name in "${names[@]}"; do
		file=build/$preset/$name
		if ! [ -f "$a/$file" ] || ! [ -f "$b/$file" ]; then
			echo "missing    $file"
			status=1
		elif cmp -s "$a/$file" "$b/$file"; then
			echo "identical  $(sha256sum "$a/$file" | cut -c1-16)  $file"
		else
			echo "DIFFERENT  $file: $(cmp "$a/$file" "$b/$file" 2>&1 | sed 's/.*differ: //')"
			status=1
		fi
	done
done
exit "$status"
