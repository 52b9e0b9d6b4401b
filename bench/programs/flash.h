/*
 * What the two calibration clients share. Each shows a window of WIDTH x
 * HEIGHT pixels in black and writes "ready"; once a line comes on its
 * standard input, it shows a block of the sentinel's colour near the foot of
 * the window COUNT times, each for a while and then gone for a while, and
 * writes "commit T" for each, T the time on the monotonic clock in
 * nanoseconds just after the frame that shows it left for the server. Then
 * it keeps its window until its standard input ends.
 *
 * The pauses vary, so that the commits fall at every phase of the screen's
 * refresh and the delay measured is an average over it.
 */
#ifndef FLASH_H
#define FLASH_H

#include <stdio.h>
#include <stdlib.h>

#include "stages.h"

#define BLOCK 16        /* pixels on each side, about two cells */
#define PAUSE 40        /* milliseconds at least, shown or gone */
#define PAUSE_SPREAD 25 /* milliseconds more, at most */

struct flash {
	long width, height, count;
};

static inline struct flash flash_arguments(int argc, char *argv[], const char *usage)
{
	struct flash f = {0, 0, 0};

	if (argc == 4) {
		f.width = atol(argv[1]);
		f.height = atol(argv[2]);
		f.count = atol(argv[3]);
	}
	if (f.width < 2 * BLOCK || f.height < 2 * BLOCK || f.count < 1) {
		fprintf(stderr, "usage: %s WIDTH HEIGHT COUNT\n", usage);
		exit(2);
	}
	srandom((unsigned)now());
	return f;
}

/* The next pause, in nanoseconds. */
static inline long long flash_pause(void)
{
	return (PAUSE + random() % (PAUSE_SPREAD + 1)) * 1000000LL;
}

static inline void said(const char *word, long long at)
{
	if (at)
		printf("%s %lld\n", word, at);
	else
		puts(word);
	fflush(stdout);
}

#endif
