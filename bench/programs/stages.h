/*
 * What the programs that time a terminal share. After the program's output
 * the wrapper writes a sentinel, two cells in a background colour that
 * nothing else on the screen has, then a Primary Device Attributes query;
 * the others look for them. Colour 99 of the 256 is #875fff in every terminal
 * measured here.
 */
#ifndef STAGES_H
#define STAGES_H

#include <time.h>

#define SENTINEL "\033[48;5;99m  \033[m"
#define SENTINEL_RED 0x87
#define SENTINEL_GREEN 0x5f
#define SENTINEL_BLUE 0xff

#define QUERY "\033[c"
/* The bare pseudo-terminal's reader answers as a VT100 with advanced video. */
#define REPLY "\033[?1;2c"

/* The monotonic clock, which the whole machine shares, in nanoseconds. */
static inline long long now(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

#endif
