// A parent may have left standard input non-blocking; the description is
// shared with it, so rather than clear the flag, wait for input and read again.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include "platform.h"

int read_character()
{
	for (;;) {
		errno = 0;
		const int c = getchar();
		if (c != EOF || !ferror(stdin) || (errno != EAGAIN && errno != EWOULDBLOCK))
			return c;
		clearerr(stdin);
		pollfd input = {STDIN_FILENO, POLLIN, 0};
		poll(&input, 1, -1);
	}
}
