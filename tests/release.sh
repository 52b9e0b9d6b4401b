#!/usr/bin/env bash
# packaging/release as the release workflow runs it, in a copy of the tree
# committed anew: the tag check, which must pass for the version of
# project() and the changelog's first entry and stop for any other tag, each
# case in a commit of its own; then the packages, of this version alone, with
# a SHA256SUMS that checks, and the release's text.
#
#     tests/release.sh [SCRIPT]
#
# SCRIPT, packaging/release unless given, is what the copy gets as
# packaging/release: a wrong one must turn this red. Under CI=true, leaving
# the packages out for want of the Windows cross compiler or musl fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/left_out.sh
script=$(realpath "${1:-packaging/release}")
tree=$PWD/build/release-test/powers
passed=0 failed=0

# result NAME STATUS [WHY]: counts a case, and says why it failed.
result() {
	if [ "$2" = ok ]; then
		passed=$((passed + 1))
		echo "ok      $1"
	else
		failed=$((failed + 1))
		echo "FAILED  $1: $3"
	fi
}

# The tracked files as they are now, and the new ones not ignored, in a
# repository of their own.
rm -rf "$tree"
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard |
	tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$tree"
cp "$script" "$tree/packaging/release"
cd "$tree"
# Nothing of the user's git settings, such as signed commits.
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.invalid
git init -q
git add -A
git commit -q -m "the tree under test"
git tag base

# The version, as CMake reads it; and the next patch release.
cmake --preset release >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
next=$(python3 tests/bump_version.py next "$version")

bump_project() {
	python3 tests/bump_version.py project "$version" "$next"
}

bump_changelog() {
	python3 tests/bump_version.py changelog "$version" "$next"
}

commit() {
	git commit -q -am "$1"
}

# The cases: what each is, the tag, what is done to the copy first, and
# what check must say: "ok", or a part of why it stops.
cases=(
	"the version, not yet tagged|v$version|:|ok"
	"the version, tagged here|v$version|git tag v$version|ok"
	"a bump of both, committed|v$next|bump_project; bump_changelog; commit bump|ok"
	"project() bumped alone, the new tag|v$next|bump_project; commit bump|configuring stopped"
	"project() bumped alone, the old tag|v$version|bump_project; commit bump|configuring stopped"
	"the changelog bumped alone|v$next|bump_changelog; commit bump|configuring stopped"
	"the tag of another version|v$next|:|is not the version"
	"a bump not committed|v$next|bump_project; bump_changelog|uncommitted changes"
	"a tag on an earlier commit|v$version|git tag v$version; git commit -q --allow-empty -m later|not the commit checked out"
	"a tag without its v|$version|:|not a release tag"
	"a tag with a suffix|v$version-rc1|:|not a release tag"
)
for case in "${cases[@]}"; do
	IFS='|' read -r what tag setup expected <<<"$case"
	git reset -q --hard base
	git tag -l 'v*' | xargs -r git tag -d >/dev/null
	eval "$setup"
	name="check $tag: $what"
	if said=$(packaging/release check "$tag" 2>&1); then
		if [ "$expected" = ok ]; then
			result "$name" ok
		else
			result "$name" no "it passed; it must stop with \"$expected\""
		fi
	elif [ "$expected" = ok ]; then
		result "$name" no "it stopped: $(tail -n 1 <<<"$said")"
	elif grep -qF "$expected" <<<"$said"; then
		result "$name" ok
	else
		result "$name" no "it stopped, but not with \"$expected\": $(tail -n 1 <<<"$said")"
	fi
done
git reset -q --hard base

if ! command -v x86_64-w64-mingw32-g++ >/dev/null || ! command -v musl-gcc >/dev/null; then
	left_out "the packages and the release's text" "the packages g++-mingw-w64-x86-64 and musl-tools"
else
	# What an earlier build leaves behind must not reach the release: an
	# option in the cache, and packages of another version.
	cmake --preset release -DPOWERS_HARDEN=OFF >/dev/null
	mkdir -p build/dist
	touch build/release/powers-0.0.1-Linux.tar.gz build/dist/powers-0.0.1-win64.zip
	arch=$(dpkg --print-architecture)
	want="SHA256SUMS powers-$version-Linux.tar.gz powers-$version-win64.zip"
	want+=" powers-$version-x86_64-linux-musl.tar.gz powers_${version}_$arch.deb"
	if ! packaging/release packages >build/packages.log 2>&1; then
		result packages no "it failed: $(tail -n 1 build/packages.log)"
	else
		got=$(cd build/dist && LC_ALL=C printf '%s\n' * | sort | xargs)
		if [ "$got" != "$want" ]; then
			result packages no "build/dist holds $got, not $want"
		elif listed=$(cut -d ' ' -f 3 build/dist/SHA256SUMS | xargs) && [ "$listed" != "${want#SHA256SUMS }" ]; then
			result packages no "SHA256SUMS lists $listed, not ${want#SHA256SUMS }"
		elif ! (cd build/dist && sha256sum --quiet -c SHA256SUMS); then
			result packages no "SHA256SUMS does not check"
		elif ! grep -qx 'POWERS_HARDEN:BOOL=ON' build/release/CMakeCache.txt; then
			result packages no "made with an option the release preset does not set"
		else
			result packages ok
		fi
	fi

	# The changelog's first entry and what checks and rebuilds the packages.
	first=$(sed -n '3s/^  //p' packaging/debian/changelog)
	if ! notes=$(packaging/release notes "v$version" 2>&1); then
		result notes no "it failed: $(tail -n 1 <<<"$notes")"
	elif [ "$(head -n 1 <<<"$notes")" != "$first" ]; then
		result notes no "it begins \"$(head -n 1 <<<"$notes")\", not the changelog's \"$first\""
	else
		missing=
		for part in "Get-FileHash powers-$version-win64.zip" "$(git rev-parse HEAD)" \
			"git checkout v$version && ./setup && packaging/release packages"; do
			grep -qF -- "$part" <<<"$notes" || missing+=" \"$part\""
		done
		if [ -n "$missing" ]; then
			result notes no "it lacks$missing"
		else
			result notes ok
		fi
	fi
	# In a chroot, the mount table may not show where the packages are.
	shim=build/release-test/no-mount-table
	mkdir -p "$shim"
	printf '#!/bin/sh\nexit 1\n' >"$shim/findmnt"
	chmod +x "$shim/findmnt"
	if ! notes=$(PATH=$PWD/$shim:$PATH packaging/release notes "v$version" 2>&1); then
		result "notes, the mount table silent" no "it failed: $(tail -n 1 <<<"$notes")"
	elif ! grep -qE '^.packaging/release packages. on .+, on [^ ,]+, with ' <<<"$notes"; then
		result "notes, the mount table silent" no "it names no file system: $(grep -m 1 ' on ' <<<"$notes")"
	else
		result "notes, the mount table silent" ok
	fi
fi

echo "release.sh: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
