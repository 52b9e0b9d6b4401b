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
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

// Waits until standard output has room; false when it never will.
static bool wait_for_room()
{
	pollfd output = {STDOUT_FILENO, POLLOUT, 0};
	int ready;

	while ((ready = poll(&output, 1, -1)) < 0 && errno == EINTR)
		;
	return ready > 0 && (output.revents & POLLOUT) != 0;
}

// The stream's write: all of it, waiting for room as often as it takes. Less
// than all only where a write fails for another reason, as the C library's
// own write does.
static ssize_t write_waiting(void * /*cookie*/, const char *buffer, size_t size)
{
	size_t written = 0;

	while (written < size) {
		const ssize_t n = write(STDOUT_FILENO, buffer + written, size - written);
		if (n > 0)
			written += static_cast<size_t>(n);
		else if (n < 0 && errno == EINTR)
			continue;
		else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for_room())
			break;
	}
	return static_cast<ssize_t>(written);
}

FILE *own_output()
{
	static FILE *own;
	if (own != nullptr)
		return own;
	// Buffered as the C library buffers standard output: a line at a time
	// on a terminal, else in blocks of the output's own size, at most BUFSIZ.
	struct stat output;
	size_t size = BUFSIZ;
	int mode = _IOFBF;
	if (fstat(STDOUT_FILENO, &output) == 0) {
		if (S_ISCHR(output.st_mode) && isatty(STDOUT_FILENO))
			mode = _IOLBF;
		if (output.st_blksize > 0 && output.st_blksize < BUFSIZ)
			size = static_cast<size_t>(output.st_blksize);
	}
	// Our own buffer: given none, the C library would take BUFSIZ.
	static char buffer[BUFSIZ];
	const cookie_io_functions_t functions = {
	    .read = nullptr, .write = write_waiting, .seek = nullptr, .close = nullptr};
	own = fopencookie(nullptr, "w", functions);
	if (own == nullptr)
		return own = stdout;
	setvbuf(own, buffer, mode, size);
	return own;
}

void flush_output(FILE *output)
{
	fflush(output);
}
