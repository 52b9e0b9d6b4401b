/*
 * watcher FRAMEBUFFER X Y WIDTH HEIGHT SECONDS
 *
 * Watches a rectangle of the screen for the sentinel's colour in the file
 * that Xvfb -fbdir keeps its screen in: an XWD image that the server draws
 * into, mapped here, so that looking takes no round trip to the server.
 * Writes "clear" once a first look has not found it, then looks every
 * millisecond; when the colour shows, it writes the times on the monotonic
 * clock in nanoseconds at which the look that found it ended and the looking
 * began, how many looks there were and how long they took in all. Exits 1
 * if the colour has not shown within SECONDS.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stages.h"

/* The XWD header: big-endian 32-bit fields, of which these are used. */
enum {
	XWD_HEADER_SIZE = 0,
	XWD_WIDTH = 4,
	XWD_HEIGHT = 5,
	XWD_BYTE_ORDER = 7,
	XWD_BITS_PER_PIXEL = 11,
	XWD_BYTES_PER_LINE = 12,
	XWD_RED_MASK = 14,
	XWD_GREEN_MASK = 15,
	XWD_BLUE_MASK = 16,
	XWD_COLOURS = 19,
	XWD_FIELDS = 25
};
#define XWD_COLOUR_SIZE 12
#define XWD_LSB_FIRST 0

static const uint8_t *pixels;
static uint32_t field[XWD_FIELDS];

/* An 8-bit channel where MASK puts it. */
static uint32_t channel(uint32_t value, uint32_t mask)
{
	int shift = 0;

	if (mask == 0)
		return 0;
	while (!(mask >> shift & 1))
		shift++;
	return value << shift & mask;
}

static uint32_t pixel_at(const uint8_t *p)
{
	if (field[XWD_BYTE_ORDER] == XWD_LSB_FIRST)
		return p[0] | p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | p[2] << 8 | p[3];
}

static int seen(long x, long y, long width, long height, uint32_t colour, uint32_t mask)
{
	for (long row = y; row < y + height; row++) {
		const uint8_t *p = pixels + (size_t)row * field[XWD_BYTES_PER_LINE] + (size_t)x * 4;
		for (long column = 0; column < width; column++, p += 4) {
			if ((pixel_at(p) & mask) == colour)
				return 1;
		}
	}
	return 0;
}

static long clamp(long value, long low, long high)
{
	if (value < low)
		return low;
	if (value > high)
		return high;
	return value;
}

int main(int argc, char *argv[])
{
	const struct timespec pause = {0, 1000000};
	uint32_t colour, mask;
	long long began, busy = 0, looks = 0, deadline;
	long x, y, width, height;
	const uint8_t *file;
	struct stat st;
	int fd;

	if (argc != 7) {
		fputs("usage: watcher FRAMEBUFFER X Y WIDTH HEIGHT SECONDS\n", stderr);
		return 2;
	}
	if ((fd = open(argv[1], O_RDONLY)) < 0 || fstat(fd, &st) != 0 ||
	    (size_t)st.st_size < XWD_FIELDS * 4 ||
	    (file = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0)) == MAP_FAILED) {
		perror(argv[1]);
		return 2;
	}
	for (int i = 0; i < XWD_FIELDS; i++)
		field[i] = (uint32_t)file[4 * i] << 24 | (uint32_t)file[4 * i + 1] << 16 |
		    (uint32_t)file[4 * i + 2] << 8 | file[4 * i + 3];
	pixels = file + field[XWD_HEADER_SIZE] + (size_t)field[XWD_COLOURS] * XWD_COLOUR_SIZE;
	if (field[XWD_BITS_PER_PIXEL] != 32 ||
	    pixels + (size_t)field[XWD_HEIGHT] * field[XWD_BYTES_PER_LINE] > file + st.st_size) {
		fprintf(stderr, "%s: not a screen of 32 bits a pixel\n", argv[1]);
		return 2;
	}
	mask = field[XWD_RED_MASK] | field[XWD_GREEN_MASK] | field[XWD_BLUE_MASK];
	colour = channel(SENTINEL_RED, field[XWD_RED_MASK]) | channel(SENTINEL_GREEN, field[XWD_GREEN_MASK]) |
	    channel(SENTINEL_BLUE, field[XWD_BLUE_MASK]);
	x = clamp(atol(argv[2]), 0, field[XWD_WIDTH]);
	y = clamp(atol(argv[3]), 0, field[XWD_HEIGHT]);
	width = clamp(atol(argv[4]), 0, field[XWD_WIDTH] - x);
	height = clamp(atol(argv[5]), 0, field[XWD_HEIGHT] - y);

	if (seen(x, y, width, height, colour, mask)) {
		fputs("watcher: the sentinel is on the screen already\n", stderr);
		return 2;
	}
	puts("clear");
	fflush(stdout);
	began = now();
	deadline = began + atoll(argv[6]) * 1000000000LL;
	for (;;) {
		const long long start = now();
		const int found = seen(x, y, width, height, colour, mask);
		const long long end = now();

		busy += end - start;
		looks++;
		if (found) {
			printf("drawn %lld\nbegan %lld\nlooks %lld\nbusy %lld\n", end, began, looks, busy);
			return 0;
		}
		if (end > deadline)
			return 1;
		nanosleep(&pause, NULL);
	}
}
