// The Windows C runtime's clock() already counts wall-clock milliseconds since
// the process started.
#include <time.h>

#include "platform.h"

static_assert(CLOCKS_PER_SEC == 1000, "clock() must tick in milliseconds");

int32_t clock_ticks()
{
	return static_cast<int32_t>(clock());
}
