#ifndef PLATFORM_H
#define PLATFORM_H

#include <stdint.h>
#include <stdio.h>

// A count of milliseconds of elapsed time from the first reading, or -1 when
// no clock is to be had.
int32_t clock_ticks();

// The stream to write standard output through, set up on the first call:
// its writes wait for room, also where standard output is or becomes
// non-blocking (on Windows, a pipe in no-wait mode), without changing what
// it shares with other programs.
FILE *own_output();

// Writes out what output, own_output()'s stream, holds, and returns once all
// of it has been handed to standard output itself.
void flush_output(FILE *output);

#ifndef _WIN32
// How much of what was handed to output, own_output()'s stream, is not yet
// written to standard output.
size_t output_held(FILE *output);
#endif

// One character from standard input, or EOF; waits for it even when standard
// input has been left non-blocking, or in no-wait mode.
int read_character();

#endif
