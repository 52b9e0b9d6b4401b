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
 * With DUE, a FIFO that the watcher reads, it says "due" there as a run's
 * wrapper does, and writes "due T", when: for the line "flash", just before
 * the block's frame leaves, as the wrapper says it just before it writes
 * the sentinel; for the line "late", LATE to LATE + LATE_SPREAD ms after it,
 * once the block is on the screen, so that the watcher's first look is at
 * a frame that is there already.
 *
 * The pauses vary, so that the commits fall at every phase of the screen's
 * refresh and the delay measured is an average over it.
 */
#ifndef FLASH_H
#define FLASH_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "stages.h"

#define BLOCK 16        /* pixels on each side, about two cells */
#define PAUSE 40        /* milliseconds at least, shown or gone */
#define PAUSE_SPREAD 25 /* milliseconds more, at most */
#define BUSY 5          /* milliseconds between the frames of a burst */
#define GREY 0x40       /* the burst's frames: this grey and black in turn */
#define LATE 20         /* milliseconds at least after the block's commit, for "late" */
#define LATE_SPREAD 20  /* milliseconds more, at most */

struct flash {
	long width, height;
	int due; /* the FIFO to the watcher, or -1 */
};

static inline struct flash flash_arguments(int argc, char *argv[], const char *usage)
{
	struct flash f = {0, 0, -1};

	if (argc == 3 || argc == 4) {
		f.width = atol(argv[1]);
		f.height = atol(argv[2]);
	}
	if (argc == 4 && (f.due = open(argv[3], O_WRONLY | O_CLOEXEC)) < 0) {
		perror(argv[3]);
		exit(2);
	}
	if (f.width < 2 * BLOCK || f.height < 2 * BLOCK) {
		fprintf(stderr, "usage: %s WIDTH HEIGHT [DUE]\n", usage);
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

/* Whether a line asks for the word after the block is on the screen. */
static inline int late(const char *line)
{
	return strncmp(line, "late", 4) == 0;
}

/* The word to the watcher, where there is one to say it to, and when it went. */
static inline void word(const struct flash *f)
{
	const long long at = now();

	if (f->due < 0)
		return;
	if (write(f->due, "due\n", 4) != 4) {
		perror("the watcher's FIFO");
		exit(2);
	}
	said("due", at);
}

/* How long after the block's commit the word comes, for "late", in nanoseconds. */
static inline long long late_pause(void)
{
	return (LATE + random() % (LATE_SPREAD + 1)) * 1000000LL;
}

#endif
