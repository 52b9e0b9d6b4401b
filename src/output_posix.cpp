// A standard output left non-blocking (on a terminal it is one description
// with standard input, which another program may leave so) makes the C
// library drop whatever the output has no room for at once. The flag is the
// parent's too, so it stays; the writes go through a description of our own
// instead, wherever the file can be opened anew.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include "descriptor_posix.h"
#include "platform.h"

static bool non_blocking_output()
{
	const int flags = fcntl(STDOUT_FILENO, F_GETFL);

	return flags != -1 && (flags & O_NONBLOCK) != 0;
}

void own_output()
{
	if (!non_blocking_output())
		return;
	const int own = open_anew(STDOUT_FILENO);
	if (own >= 0) {
		dup2(own, STDOUT_FILENO);
		close(own);
	}
}

void flush_output()
{
	// Where the output still would not wait, a socket say, the summary
	// waits for room.
	if (non_blocking_output()) {
		pollfd output = {STDOUT_FILENO, POLLOUT, 0};
		while (poll(&output, 1, -1) < 0 && errno == EINTR)
			;
	}
	fflush(stdout);
}
