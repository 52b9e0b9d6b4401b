// powers: time how long writing a table of the numbers 1 to 10000 with their
// squares and cubes takes, report it, and wait for a key.

// The C headers, not their <c...> twins: on Windows those would swap the C
// runtime's fprintf for a replacement that writes a console a byte at a time.
#include <inttypes.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>

#include "platform.h"

static constexpr int32_t last_n = 10000;
static constexpr double seconds_per_tick = 0.001;

int main()
{
	// A reader that goes away, or a file-size limit, must not end the run:
	// the writes just fail.
#ifdef SIGPIPE
	signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
	signal(SIGXFSZ, SIG_IGN);
#endif
	// Nor must a terminal or pipe left non-blocking drop rows.
	FILE *const output = own_output();

	const int32_t start_ticks = clock_ticks();
	for (int32_t n = 1; n <= last_n; n++) {
		const int32_t square = n * n;
		const int64_t cube = int64_t{square} * n;
		fprintf(output, "%3" PRId32 " %5" PRId32 " %8" PRId64 "\n", n, square, cube);
	}
	const int32_t end_ticks = clock_ticks();

	const double elapsed_seconds = static_cast<double>(end_ticks) * seconds_per_tick -
	    static_cast<double>(start_ticks) * seconds_per_tick;
	fprintf(output, "\nTime = %g seconds", elapsed_seconds);
	// A pipe or a file holds the summary back; let it out before we wait.
	flush_output(output);

	read_character();
	return 0;
}
