#ifndef CLOCK_TICKS_H
#define CLOCK_TICKS_H

#include <stdint.h>

// A count of wall-clock milliseconds that starts near zero with the process,
// or -1 when no clock is to be had.
int32_t clock_ticks();

#endif
