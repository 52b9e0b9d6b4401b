// Standard input may be left in a state that makes a read return at once with
// nothing: non-blocking (the flag is shared with the parent, so it stays), or
// a terminal in non-canonical mode with no minimum count, where a read of
// nothing is no end-of-file. Then wait until it may be read and read again.
// Nothing of either is changed, and nothing is opened anew: /dev/tty, opened
// again, would be our own controlling terminal, not always the one given.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform.h"

// How often a wait on a terminal looks again, in milliseconds. There poll
// says readable only once the minimum count of keys has come, though a read
// of one byte would already have it; and another program may change the
// mode meanwhile.
static constexpr int terminal_look_ms = 100;

// Room for the longest line that a terminal in canonical mode holds on Linux:
// 4095 characters and the line feed that ends it.
static constexpr size_t line_room = 4096;

// Whether standard input is a pipe, a FIFO or a socket: what follows the
// character there belongs to whoever reads it next, as in
// "printf 'x\nrest\n' | { powers; cat; }", and no offset can give it back.
static bool shared_stream()
{
	struct stat input;

	return fstat(STDIN_FILENO, &input) == 0 && (S_ISFIFO(input.st_mode) || S_ISSOCK(input.st_mode));
}

// Blocks until standard input may have something to read, or, on a terminal,
// for a look's time; false when it never will: its other side is gone, or
// poll itself fails.
static bool wait_for_input()
{
	pollfd input = {STDIN_FILENO, POLLIN, 0};
	const int limit = isatty(STDIN_FILENO) ? terminal_look_ms : -1;
	int ready;

	while ((ready = poll(&input, 1, limit)) < 0 && errno == EINTR)
		;
	return ready == 0 || (ready > 0 && (input.revents & POLLIN) != 0);
}

int read_character()
{
	const bool shared = shared_stream();
	for (;;) {
		// The mode the read is made in: another program may change it
		// while we wait.
		termios settings;
		const bool terminal = tcgetattr(STDIN_FILENO, &settings) == 0;
		// In non-canonical mode a read of nothing only means that nothing
		// has come yet.
		const bool non_canonical = terminal && (settings.c_lflag & ICANON) == 0;
		bool failed;
		int why;
		if (shared || terminal) {
			// One byte from a pipe: the rest is the next reader's. On a
			// terminal in non-canonical mode, one key: a read of more would
			// wait for its minimum count. In canonical mode a read gives one
			// line, and with room for the longest it takes the whole line,
			// so that nothing of it is left for the shell; a line that the
			// end-of-file key ended, with no line feed, is taken as it is.
			static unsigned char line[line_room];
			const size_t size = terminal && !non_canonical ? sizeof line : 1;
			const ssize_t got = read(STDIN_FILENO, line, size);
			if (got > 0)
				return line[0];
			failed = got < 0;
			why = errno;
		} else {
			// The stream takes a buffer's worth: from a file, the C library
			// sets the offset back at the end.
			errno = 0;
			const int c = getchar();
			if (c != EOF)
				return c;
			failed = ferror(stdin) != 0;
			why = errno;
			clearerr(stdin);
		}
		// Under qemu-user a signal that we ignore still interrupts the
		// read: the emulator catches the signals that would end a program
		// itself, ignored or not, to hand them to the program it runs.
		// That is no reason to stop waiting.
		if (failed && why == EINTR)
			continue;
		const bool nothing_yet = failed ? why == EAGAIN || why == EWOULDBLOCK : non_canonical;
		if (!nothing_yet || !wait_for_input())
			return EOF;
	}
}
