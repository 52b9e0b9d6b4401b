# shellcheck shell=bash
# Sourced by the scripts in tests/. left_out WHAT NEEDS says that WHAT is
# left out for want of NEEDS. At home that is all; under CI=true it is a
# failure: the script goes on, and then ends with status 1.
left_out=()

left_out() {
	echo "${0##*/}: $1 left out: it needs $2." >&2
	left_out+=("$1")
	if [ "${CI:-}" = true ]; then
		trap 'status=$?
			echo "${0##*/}: failed: under CI=true nothing may be left out (${left_out[*]})" >&2
			exit $((status == 0 ? 1 : status))' EXIT
	fi
}
