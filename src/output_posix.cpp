// The C library's standard output drops whatever finds no room at once when
// the output is non-blocking, and another program that shares it (on a
// terminal it is one open file with standard input) may make it so at any
// time; and it gives up on a write that a signal interrupted. The flag is the
// parent's too, so it stays: the writes go through a stream of our own,
// whose writes wait for room. Opening the file anew would need /proc, a
// spare descriptor and the right to open it, and could reach another
// terminal than the one given: /dev/tty names whichever is ours.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#endif
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

// Standard output is written as glibc writes it: on a terminal a line at a
// time, else in blocks of the output's own size, at most glibc's BUFSIZ.
// musl's stream would write a line's line feed apart from the line, and the
// piece that overflows its buffer apart from the buffer; so the writes are
// cut here, from what the stream hands on.
static constexpr size_t largest_block = 8192;
// The stream's own buffer spares a call for every piece of a row. Small, it
// holds back little beyond a block when the clock is read: the piece that
// overflows it comes apart from it, so that what is held here is a block
// short of a piece at worst.
static constexpr size_t stream_buffer = 256;

static size_t block_size = largest_block;
static bool by_line;
// What the stream has handed on and is not yet written: block_size bytes,
// taken from the heap, as the C library takes its buffer.
static char *held;
static size_t held_size;

// Waits until standard output has room; false when it never will.
static bool wait_for_room()
{
	pollfd output = {STDOUT_FILENO, POLLOUT, 0};
	int ready;

	while ((ready = poll(&output, 1, -1)) < 0 && errno == EINTR)
		;
	return ready > 0 && (output.revents & POLLOUT) != 0;
}

// Writes the first size bytes held, waiting for room as often as it takes,
// and keeps the rest. What a write refuses for another reason is dropped, as
// the C library drops it.
static void write_held(size_t size)
{
	size_t written = 0;

	while (written < size) {
		const ssize_t n = write(STDOUT_FILENO, held + written, size - written);
		if (n > 0)
			written += static_cast<size_t>(n);
		else if (n < 0 && errno == EINTR)
			continue;
		else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for_room())
			break;
	}
	held_size -= size;
	memmove(held, held + size, held_size);
}

// The stream's write: what it hands on is held, and written a line or a
// block at a time.
static ssize_t hold(void * /*cookie*/, const char *data, size_t size)
{
	for (size_t taken = 0; taken < size;) {
		size_t n = block_size - held_size;
		if (n > size - taken)
			n = size - taken;
		memcpy(held + held_size, data + taken, n);
		held_size += n;
		taken += n;
		const void *line_feed = by_line ? memrchr(held, '\n', held_size) : nullptr;
		if (line_feed != nullptr)
			write_held(static_cast<size_t>(static_cast<const char *>(line_feed) - held) + 1);
		else if (held_size == block_size)
			write_held(held_size);
	}
	return static_cast<ssize_t>(size);
}

FILE *own_output()
{
	static FILE *own;
	if (own != nullptr)
		return own;
	struct stat output;
	if (fstat(STDOUT_FILENO, &output) == 0) {
		by_line = S_ISCHR(output.st_mode) && isatty(STDOUT_FILENO) == 1;
		if (output.st_blksize > 0 && static_cast<size_t>(output.st_blksize) < largest_block)
			block_size = static_cast<size_t>(output.st_blksize);
	}
	held = static_cast<char *>(malloc(block_size));
	const cookie_io_functions_t functions = {
	    .read = nullptr, .write = hold, .seek = nullptr, .close = nullptr};
	if (held == nullptr || (own = fopencookie(nullptr, "w", functions)) == nullptr)
		return own = stdout;
	// On a terminal it hands on each row as it is made.
	static char buffer[stream_buffer];
	setvbuf(own, buffer, by_line ? _IOLBF : _IOFBF, sizeof buffer);
	return own;
}

void flush_output(FILE *output)
{
	fflush(output);
	if (held_size > 0)
		write_held(held_size);
}

size_t output_held(FILE *output)
{
#if __has_include(<stdio_ext.h>)
	return __fpending(output) + held_size;
#else
	(void)output;
	return held_size;
#endif
}
