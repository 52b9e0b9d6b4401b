/*
 * What the two calibration clients share. Each shows a window of WIDTH x
 * HEIGHT pixels in black and writes "ready"; then, for each line that comes
 * on its standard input, it keeps the screen busy for a while, repainting
 * the whole window every BUSY ms as a terminal does while output streams in,
 * then shows a block of the sentinel's colour near the foot of the window,
 * as a terminal shows the sentinel at the end of such a burst, and writes
 * "commit T", T the time on the monotonic clock in nanoseconds just before
 * the frame that shows it left for the server; a while later it paints the
 * window black again and writes "gone". It ends when its standard input does.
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
#define BUSY 5          /* milliseconds between the frames of a burst */
#define GREY 0x40       /* the burst's frames: this grey and black in turn */

struct flash {
	long width, height;
};

static inline struct flash flash_arguments(int argc, char *argv[], const char *usage)
{
	struct flash f = {0, 0};

	if (argc == 3) {
		f.width = atol(argv[1]);
		f.height = atol(argv[2]);
	}
	if (f.width < 2 * BLOCK || f.height < 2 * BLOCK) {
		fprintf(stderr, "usage: %s WIDTH HEIGHT\n", usage);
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
