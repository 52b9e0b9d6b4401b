# shellcheck shell=bash
# Sourced by the benchmark's smokes. interrupt_at PATTERN LOG PID SECONDS
# sends SIGINT to PID once a line of LOG matches PATTERN (a progress line),
# or after SECONDS all the same.
interrupt_at() {
	local _
	for _ in $(seq $(($4 * 10))); do
		grep -q "$1" "$2" && break
		sleep 0.1
	done
	kill -INT "$3"
}
