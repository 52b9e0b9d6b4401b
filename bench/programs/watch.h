/*
 * What the watchers share: where they look for the sentinel, when, and how
 * they say what they saw. Each fetches frames of the screen in its own way
 * and tells the watch of each look at one; the watch does the rest.
 *
 * A watcher writes "clear" once a first look has not found the sentinel.
 * Then it looks at nothing until a line "due" comes on its standard input,
 * which arms one sighting: it looks until the sentinel shows, writes
 * "drawn T", T the end of the look that found it on the monotonic clock in
 * nanoseconds (where the watcher knows them, then A, when the frame reached
 * it, on the same clock, and P, the frame's own stamp, "-" if it has none),
 * and is idle again. A sighting counts only after a look without the
 * sentinel, but the first look after a word that armed an idle watcher
 * counts either way: the word says that a new one is due, and what the
 * watcher saw before it went unwatched since. Each word arms one more: armed
 * for more than one, it needs a look without the sentinel between two. It
 * ends when it has seen it COUNT times (1 unless told), writing "looks IDLE
 * ARMED", how many frames it looked at before and after the word; with
 * status 1 after SECONDS; with status 2 if its standard input ends before,
 * or where it could not look. SECONDS may have a fraction.
 *
 * With WATCH_ALWAYS=1 in its environment it looks at every frame all the
 * time, as it would with no word to wait for, and counts only once armed:
 * the way to measure what its looking costs the terminal it watches.
 */
#ifndef WATCH_H
#define WATCH_H

#include <stddef.h>
#include <stdint.h>

#include "stages.h"

/* Writes "NAME: WHAT" on standard error, NAME the program's, and ends with status 2. */
__attribute__((noreturn, format(printf, 1, 2))) void die(const char *what, ...);

/*
 * SECONDS, a watcher's limit, in nanoseconds: a positive number of seconds,
 * whole or with a fraction ("60", "0.5"), of a million at most.
 */
long long limit_ns(const char *seconds);

/* The sentinel in a 32-bit pixel read in the machine's byte order: its colour, under its mask. */
struct sentinel {
	uint32_t colour, mask;
};

/* The sentinel in pixels whose red, green and blue lie under these masks. */
struct sentinel sentinel_under(uint32_t red, uint32_t green, uint32_t blue);

/* The mask of the 8-bit channel in byte AT of a pixel as it lies in memory. */
uint32_t byte_mask(int at);

/*
 * Whether rows of 32-bit pixels, STRIDE bytes apart, hold the sentinel.
 * From the bottom row up: the sentinel follows the last line written.
 */
int sentinel_in(const uint8_t *pixels, size_t stride, long width, long height,
    struct sentinel sentinel);

/* Where the watch is: before its first look, then idle, or armed by words. */
struct watch {
	long wanted, seen;
	long armed;    /* words that have come, less the sightings since */
	long looks[2]; /* idle, armed */
	int cleared;   /* the first look is done */
	int showing;   /* the last look found the sentinel */
	int always;    /* WATCH_ALWAYS=1: it looks at every frame */
};

/* A watch that wants one sighting, before its first look. */
struct watch watching(void);

/* Whether it is waiting for a word: cleared, and no sighting armed. */
int watch_idle(const struct watch *w);

/*
 * Whether a word has come on standard input by DEADLINE (at once if it has
 * passed), arming one more sighting; the watcher ends if the input ends or
 * says anything else. It reads no further than the word's line.
 */
int watch_heard(struct watch *w, long long deadline);

/*
 * Whether to look now: at once where it is armed or looks all the time,
 * else once a word comes (0 if DEADLINE comes first).
 */
int watch_ready(struct watch *w, long long deadline);

/* What a frame told of itself, for a sighting's line: when it came, and its stamp (0: none). */
struct frame_times {
	long long arrived, stamp;
};

/*
 * Counts a look that FOUND the sentinel or not, idle or armed, and says
 * what it saw: "clear" after the first, "drawn ..." for a sighting, TIMES
 * being the frame's (NULL where the watcher knows none). Looking all the
 * time, a word that came meanwhile counts the look as armed.
 */
void watch_saw(struct watch *w, int found, const struct frame_times *times);

/* Whether it has seen the sentinel as often as wanted. */
int watch_done(const struct watch *w);

/* "looks IDLE ARMED": how many frames it looked at, before the word and after. */
void watch_said_looks(const struct watch *w);

#endif
