// Standard input may be left in a state that makes a read return at once with
// nothing: non-blocking (the description is shared with the parent, so the
// flag stays), or a terminal in non-canonical mode with no minimum count,
// where a read of nothing is no end-of-file. Then wait until it is readable
// and read again. Nothing of either is changed.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "platform.h"

// Whether standard input is a terminal in non-canonical mode, where a read of
// nothing only means that nothing has come yet.
static bool non_canonical_terminal()
{
	termios settings;

	return tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ICANON) == 0;
}

// Blocks until standard input has something to read; false when it never
// will: its other side is gone, or poll itself fails.
static bool readable()
{
	pollfd input = {STDIN_FILENO, POLLIN, 0};
	int ready;

	while ((ready = poll(&input, 1, -1)) < 0 && errno == EINTR)
		;
	return ready > 0 && (input.revents & POLLIN) != 0;
}

int read_character()
{
	for (;;) {
		errno = 0;
		const int c = getchar();
		if (c != EOF)
			return c;
		const bool failed = ferror(stdin) != 0;
		const int why = errno;
		clearerr(stdin);
		// A signal, even an ignored one under an emulator, can interrupt
		// the read: that is no reason to stop waiting.
		if (failed && why == EINTR)
			continue;
		const bool nothing_yet =
		    failed ? why == EAGAIN || why == EWOULDBLOCK : non_canonical_terminal();
		if (!nothing_yet || !readable())
			return EOF;
	}
}
