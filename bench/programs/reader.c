/*
 * reader: the bare pseudo-terminal's reader, the floor that the terminals
 * are measured against. Reads the controller on its standard input until the
 * other side is closed and keeps nothing. It parses nothing but the Primary
 * Device Attributes query, which it answers at once; when it has read the
 * query, the end of the output, it writes the time on the monotonic clock in
 * nanoseconds to its standard output.
 */
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "stages.h"

int main(void)
{
	static const char query[] = QUERY;
	char buffer[65536];
	size_t matched = 0;
	ssize_t n;

	while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
		for (ssize_t i = 0; i < n; i++) {
			if (buffer[i] == query[matched])
				matched++;
			else
				matched = buffer[i] == query[0] ? 1 : 0;
			if (matched == sizeof query - 1) {
				const long long read_at = now();

				(void)!write(STDIN_FILENO, REPLY, sizeof REPLY - 1);
				printf("read %lld\n", read_at);
				fflush(stdout);
				matched = 0;
			}
		}
	}
	/* EIO is how the controller says that the other side has closed. */
	return n < 0 && errno != EIO;
}
