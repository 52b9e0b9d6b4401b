// Runs the program's clock unit against readings of the monotonic clock that
// the arguments give, SECONDS:NANOSECONDS each, or "fail" for a clock that
// fails: stands in for clock_gettime, calls clock_ticks once a reading and
// prints what it returned, a line each.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform.h"

static timespec reading;
static bool failing;

// glibc's own names for the parameters are reserved ones.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int clock_gettime(clockid_t clock, timespec *now)
{
	if (clock != CLOCK_MONOTONIC) {
		fprintf(stderr, "clock unit: asked for clock %d, not the monotonic one\n", static_cast<int>(clock));
		exit(2);
	}
	if (failing) {
		errno = EINVAL;
		return -1;
	}
	*now = reading;
	return 0;
}

int main(int argc, char **argv)
{
	for (int i = 1; i < argc; i++) {
		char *end;
		failing = strcmp(argv[i], "fail") == 0;
		if (!failing) {
			reading.tv_sec = strtoll(argv[i], &end, 10);
			reading.tv_nsec = *end == ':' ? strtol(end + 1, &end, 10) : -1;
			if (*end != '\0' || reading.tv_nsec < 0 || reading.tv_nsec >= 1000000000) {
				fprintf(stderr, "clock unit: %s is no SECONDS:NANOSECONDS\n", argv[i]);
				return 2;
			}
		}
		printf("%ld\n", static_cast<long>(clock_ticks()));
	}
	return 0;
}
