/*
 * What the two watchers share: where they look for the sentinel, when, and
 * how they say what they saw. A watcher writes "clear" once a first look has
 * not found the sentinel. Then it looks at nothing until a line "due" comes
 * on its standard input, which arms one sighting: it looks until the
 * sentinel shows, writes "drawn T", T the end of the look that found it on
 * the monotonic clock in nanoseconds, and is idle again; a sighting counts
 * only after a look without the sentinel, but the first look after a word
 * counts either way: the word says that a new one is due, and what the
 * watcher saw before it went unwatched since. It ends when it has seen it
 * COUNT times (1 unless told), writing "looks IDLE ARMED", how many frames it
 * looked at before and after the word; with status 1 after SECONDS; with
 * status 2 if its standard input ends before, or where it could not look.
 * SECONDS may have a fraction.
 *
 * With WATCH_ALWAYS=1 in its environment it looks at every frame all the
 * time, as it would with no word to wait for, and counts only once armed:
 * the way to measure what its looking costs the terminal it watches.
 */
#ifndef WATCH_H
#define WATCH_H

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

#define DUE "due"

static void die(const char *what);

/*
 * SECONDS, a watcher's limit, in nanoseconds: a positive number of seconds,
 * whole or with a fraction ("60", "0.5"), of a million at most.
 */
static inline long long limit_ns(const char *seconds)
{
	long long ns = 0, unit = 1000000000LL;
	const char *p = seconds;

	for (; *p >= '0' && *p <= '9' && ns <= 1000000LL * 1000000000LL; p++)
		ns = ns * 10 + (*p - '0') * unit;
	if (*p == '.' && p > seconds)
		for (p++; *p >= '0' && *p <= '9'; p++)
			ns += (*p - '0') * (unit /= 10);
	if (*p != '\0' || ns <= 0 || ns > 1000000LL * 1000000000LL)
		die("a limit in seconds that cannot be");
	return ns;
}

struct sightings {
	long wanted, seen;
	long looks[2]; /* idle, armed */
	int showing, armed, always;
};

static inline struct sightings watching(void)
{
	const char *always = getenv("WATCH_ALWAYS");
	struct sightings s = {1, 0, {0, 0}, 0, 0, always != NULL && strcmp(always, "1") == 0};

	return s;
}

/*
 * Whether the word "due" has come on standard input by DEADLINE (at once if
 * it has passed); the watcher ends if the input ends or says anything else.
 */
static inline int due(long long deadline)
{
	static char line[16];
	static size_t used;

	for (;;) {
		struct pollfd in = {STDIN_FILENO, POLLIN, 0};
		const long long left = deadline - now();
		char c;
		ssize_t n;

		n = poll(&in, 1, left <= 0 ? 0 : (int)(left / 1000000) + 1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			die("cannot read its standard input");
		if (n == 0)
			return 0;
		if ((n = read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR)
			continue;
		if (n == 0)
			die("its standard input ended before the sentinel was due");
		if (n < 0)
			die("cannot read its standard input");
		if (c != '\n') {
			if (used < sizeof line - 1)
				line[used++] = c;
			continue;
		}
		line[used] = '\0';
		used = 0;
		if (strcmp(line, DUE) != 0)
			die("a word other than \"" DUE "\" came on its standard input");
		return 1;
	}
}

/*
 * Whether to look now: at once where the word has come, else not before it
 * does (0 if DEADLINE comes first). Where it looks all the time, at once
 * either way.
 */
static inline int ready_to_look(struct sightings *s, long long deadline)
{
	if (s->armed || s->always)
		return 1;
	s->showing = 0;
	return s->armed = due(deadline);
}

/* Counts what a look found, as an armed look or an idle one. */
static inline void sighted(struct sightings *s, int found)
{
	if (!s->armed)
		s->armed = s->always && due(0);
	s->looks[s->armed]++;
	if (found && !s->showing && s->armed) {
		printf("drawn %lld\n", now());
		fflush(stdout);
		s->seen++;
		s->armed = 0;
	}
	s->showing = found;
}

/* Once it has seen as often as wanted: how many frames it looked at. */
static inline int seen_enough(const struct sightings *s)
{
	if (s->seen < s->wanted)
		return 0;
	printf("looks %ld %ld\n", s->looks[0], s->looks[1]);
	fflush(stdout);
	return 1;
}

#endif
