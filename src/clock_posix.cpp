// The C library's clock() counts processor time here, so the ticks come from
// the monotonic clock instead, counted from the first reading.
#include <time.h>

#include "platform.h"

int32_t clock_ticks()
{
	static timespec origin;
	static bool started;
	timespec now;

	if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
		return -1;
	if (!started) {
		origin = now;
		started = true;
	}
	const int64_t nanoseconds =
	    (int64_t{now.tv_sec} - origin.tv_sec) * 1000000000 + (now.tv_nsec - origin.tv_nsec);
	return static_cast<int32_t>(nanoseconds / 1000000);
}
