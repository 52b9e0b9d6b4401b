// A standard output left non-blocking (on a terminal it is one open file with
// standard input, which another program may leave so) makes the C library
// drop whatever the output has no room for at once. The flag is the parent's
// too, so it stays; the writes go through a stream of our own instead, whose
// writes wait for room. Opening the file anew would need /proc, a spare
// descriptor and the right to open it, and could reach another terminal than
// the one given: /dev/tty names whichever is ours.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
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

void own_output()
{
	const int flags = fcntl(STDOUT_FILENO, F_GETFL);
	if (flags == -1 || (flags & O_NONBLOCK) == 0)
		return;
	const cookie_io_functions_t functions = {
	    .read = nullptr, .write = write_waiting, .seek = nullptr, .close = nullptr};
	FILE *own = fopencookie(nullptr, "w", functions);
	if (own == nullptr)
		return;
	// Buffered as the C library buffers standard output.
	setvbuf(own, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
	stdout = own;
}

void flush_output()
{
	fflush(stdout);
}
