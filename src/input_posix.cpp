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

#include "descriptor_posix.h"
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

// One byte from a terminal in non-canonical mode, where a read of a buffer's
// worth would wait for the terminal's minimum count of them. Left
// non-blocking, the terminal is read through a description of our own: poll
// too would wait for that count, not for one byte.
static ssize_t read_byte(unsigned char *byte)
{
	const ssize_t got = read(STDIN_FILENO, byte, 1);
	if (got >= 0 || errno != EAGAIN)
		return got;
	const int own = open_anew(STDIN_FILENO);
	if (own < 0) {
		errno = EAGAIN;
		return -1;
	}
	const ssize_t own_got = read(own, byte, 1);
	const int why = errno;
	close(own);
	errno = why;
	return own_got;
}

int read_character()
{
	for (;;) {
		// The mode the read is made in: another program may change it
		// while we wait.
		const bool non_canonical = non_canonical_terminal();
		bool failed;
		int why;
		if (non_canonical) {
			unsigned char byte;
			const ssize_t got = read_byte(&byte);
			if (got == 1)
				return byte;
			failed = got < 0;
			why = errno;
		} else {
			// The stream takes the whole line, and what follows the
			// character goes with the process, not to the shell.
			errno = 0;
			const int c = getchar();
			if (c != EOF)
				return c;
			failed = ferror(stdin) != 0;
			why = errno;
			clearerr(stdin);
		}
		// A signal, even an ignored one under an emulator, can interrupt
		// the read: that is no reason to stop waiting.
		if (failed && why == EINTR)
			continue;
		const bool nothing_yet = failed ? why == EAGAIN || why == EWOULDBLOCK : non_canonical;
		if (!nothing_yet || !readable())
			return EOF;
	}
}
