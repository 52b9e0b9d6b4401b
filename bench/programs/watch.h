/*
 * What the two watchers share: where they look for the sentinel, and how
 * they say what they saw. A watcher writes "clear" once a first look has not
 * found the sentinel, then "drawn T" for each time it shows, T the end of the
 * look that found it on the monotonic clock in nanoseconds; after each, it
 * needs a look without it before it counts the next. It ends when it has
 * seen it COUNT times (1 unless told), with status 1 after SECONDS, or with
 * status 2 and a line on standard error where it could not look.
 */
#ifndef WATCH_H
#define WATCH_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "stages.h"

/*
 * Whether rows of 32-bit pixels in the machine's byte order, STRIDE bytes
 * apart, hold COLOUR under MASK. From the bottom row up: the sentinel
 * follows the last line written.
 */
static inline int sentinel_in(const uint8_t *pixels, size_t stride, long width, long height,
    uint32_t colour, uint32_t mask)
{
	for (long row = height - 1; row >= 0; row--) {
		const uint32_t *p = (const uint32_t *)(const void *)(pixels + (size_t)row * stride);
		for (long column = 0; column < width; column++)
			if ((p[column] & mask) == colour)
				return 1;
	}
	return 0;
}

struct sightings {
	long wanted, seen;
	int showing;
};

/* Counts what a look found; 1 once the sentinel has shown as often as wanted. */
static inline int sighted(struct sightings *s, int found)
{
	if (found && !s->showing) {
		printf("drawn %lld\n", now());
		fflush(stdout);
		s->seen++;
	}
	s->showing = found;
	return s->seen >= s->wanted;
}

#endif
