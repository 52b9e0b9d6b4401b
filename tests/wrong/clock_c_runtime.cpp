// The C runtime's own clock: processor time in microseconds on Linux, and on
// Windows a count that follows the system time.
#include <time.h>

#include "platform.h"

int32_t clock_ticks()
{
	return static_cast<int32_t>(clock());
}
