/* The watchers' core, as watch.h says. */
#define _GNU_SOURCE
#include "watch.h"

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Turns a watcher's looks and the words on standard input into sightings. A watch starts
   uncleared; its first look clears it, watch_heard() arms it once per word, and watch_saw() uses
   up one arming for each sighting it prints, until watch_done() holds. The helpers above that part
   parse the time limit and find the sentinel's colour in a frame. */
#define DUE "due"

void die(const char *what, ...)
{
	va_list args;

	fprintf(stderr, "%s: ", program_invocation_short_name);
	va_start(args, what);
	vfprintf(stderr, what, args);
	va_end(args);
	fputc('\n', stderr);
	exit(2);
}

long long limit_ns(const char *seconds)
{
	long long ns = 0, unit = 1000000000LL;
	const char *p = seconds;

	/* The bound stops the loop well before ns can overflow, and the last test then rejects the
	   value. For "0.5" the whole part gives 0, then unit drops to 100000000 and the 5 adds
	   500000000. Past nine decimals unit is 0, so further digits add nothing. */
	for (; *p >= '0' && *p <= '9' && ns <= 1000000LL * 1000000000LL; p++)
		ns = ns * 10 + (*p - '0') * unit;
	if (*p == '.' && p > seconds)
		for (p++; *p >= '0' && *p <= '9'; p++)
			ns += (*p - '0') * (unit /= 10);
	if (*p != '\0' || ns <= 0 || ns > 1000000LL * 1000000000LL)
		die("a limit in seconds that cannot be");
	return ns;
}

/* An 8-bit channel where MASK puts it. */
static uint32_t channel(uint32_t value, uint32_t mask)
{
	int shift = 0;

	/* Finds the mask's lowest set bit: under 0xff0000 the shift is 16, and 0x87 becomes 0x870000.
	   An empty mask gives 0. */
	while (mask != 0 && !(mask >> shift & 1))
		shift++;
	return value << shift & mask;
}

struct sentinel sentinel_under(uint32_t red, uint32_t green, uint32_t blue)
{
	const struct sentinel s = {
	    channel(SENTINEL_RED, red) | channel(SENTINEL_GREEN, green) |
	        channel(SENTINEL_BLUE, blue),
	    red | green | blue,
	};

	return s;
}

uint32_t byte_mask(int at)
{
	uint8_t bytes[4] = {0};
	uint32_t mask;

	/* Going through memory makes the mask follow the machine's byte order: byte 2 is 0x00ff0000 on
	   a little-endian one. */
	bytes[at] = 0xff;
	memcpy(&mask, bytes, sizeof mask);
	return mask;
}

int sentinel_in(const uint8_t *pixels, size_t stride, long width, long height,
    struct sentinel sentinel)
{
	for (long row = height - 1; row >= 0; row--) {
		const uint32_t *p = (const uint32_t *)(const void *)(pixels + (size_t)row * stride);
		for (long column = 0; column < width; column++)
			if ((p[column] & sentinel.mask) == sentinel.colour)
				return 1;
	}
	return 0;
}

struct watch watching(void)
{
	const char *always = getenv("WATCH_ALWAYS");
	struct watch w = {1, 0, 0, {0, 0}, 0, 0, always != NULL && strcmp(always, "1") == 0};

	return w;
}

int watch_idle(const struct watch *w)
{
	return w->cleared && w->armed == 0;
}

int watch_heard(struct watch *w, long long deadline)
{
	/* Static, so that a word cut off by the deadline is completed by a later call. */
	static char line[16];
	static size_t used;

	for (;;) {
		struct pollfd in = {STDIN_FILENO, POLLIN, 0};
		const long long left = deadline - now();
		char c;
		ssize_t n;

		/* Rounded up by a millisecond, so that a remainder below one does not become a busy loop
		   of zero timeouts. */
		n = poll(&in, 1, left <= 0 ? 0 : (int)(left / 1000000) + 1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			die("cannot read its standard input");
		if (n == 0)
			return 0;
		/* One byte at a time: words read ahead into a buffer would be invisible to the next poll. */
		if ((n = read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR)
			continue;
		if (n == 0)
			die("its standard input ended with the sentinel seen %ld of %ld times", w->seen,
			    w->wanted);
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
		/* Woken from idle, it takes what it saw before as unwatched. */
		if (w->armed++ == 0 && !w->always)
			w->showing = 0;
		return 1;
	}
}

int watch_ready(struct watch *w, long long deadline)
{
	return w->armed || w->always || watch_heard(w, deadline);
}

void watch_saw(struct watch *w, int found, const struct frame_times *times)
{
	/* Taken on entry, so that neither reading a word nor printing counts towards the look's end. */
	const long long ended = now();

	if (w->cleared && w->armed == 0 && w->always)
		watch_heard(w, 0);
	w->looks[w->armed > 0]++;
	if (!w->cleared) {
		if (found)
			die("the sentinel is on the screen already");
		w->cleared = 1;
		puts("clear");
	} else if (found && !w->showing && w->armed) {
		if (times == NULL)
			printf("drawn %lld\n", ended);
		else if (times->stamp > 0)
			printf("drawn %lld %lld %lld\n", ended, times->arrived, times->stamp);
		else
			printf("drawn %lld %lld -\n", ended, times->arrived);
		w->seen++;
		w->armed--;
	}
	fflush(stdout);
	/* Kept for unarmed looks too. Armed twice from idle, the looks found, found, not found, found
	   print at the first and the fourth. */
	w->showing = found;
}

int watch_done(const struct watch *w)
{
	return w->seen >= w->wanted;
}

void watch_said_looks(const struct watch *w)
{
	printf("looks %ld %ld\n", w->looks[0], w->looks[1]);
	fflush(stdout);
}
