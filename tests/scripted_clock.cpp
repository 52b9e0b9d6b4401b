// Stands in for the clock in a test build of powers. It hands out the readings
// listed in POWERS_TICKS ("start end"), one per call, and tells on standard
// error where in standard output each reading was taken: how much had been
// handed to the stream, and how much of that had reached the file.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform.h"

// How much has been handed to the stream standard output is written
// through, given how much of it has reached the file. On Linux the stream is
// the program's own, whose position the C library cannot tell: it has no seek.
static long handed(long written)
{
#ifdef _WIN32
	(void)written;
	return ftell(own_output());
#else
	return written + static_cast<long>(output_held(own_output()));
#endif
}

int32_t clock_ticks()
{
	static int calls;
	static char *script;

	if (calls == 0)
		script = getenv("POWERS_TICKS");
	if (script == nullptr) {
		fputs("scripted clock: POWERS_TICKS is not set\n", stderr);
		exit(2);
	}
	char *end;
	const long ticks = strtol(script, &end, 10);
	if (end == script) {
		fprintf(stderr, "scripted clock: no reading left for call %d\n", calls + 1);
		exit(2);
	}
	script = end;
	const long written = static_cast<long>(lseek(STDOUT_FILENO, 0, SEEK_CUR));
	fprintf(stderr, "reading %d at byte %ld, %ld written\n", ++calls, handed(written), written);
	return static_cast<int32_t>(ticks);
}
