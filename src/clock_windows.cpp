// The C runtime's clock() follows the system time, which an administrator or
// time sync may step; the performance counter only ever goes forward.
#include <windows.h>

#include "platform.h"

int32_t clock_ticks()
{
	static LARGE_INTEGER origin, frequency;
	LARGE_INTEGER now;

	if (!QueryPerformanceCounter(&now))
		return -1;
	if (frequency.QuadPart == 0) {
		if (!QueryPerformanceFrequency(&frequency))
			return -1;
		origin = now;
	}
	const int64_t counts = now.QuadPart - origin.QuadPart;
	const int64_t per_second = frequency.QuadPart;
	return static_cast<int32_t>(counts / per_second * 1000 + counts % per_second * 1000 / per_second);
}
