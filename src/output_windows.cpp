#include <stdio.h>

#include "platform.h"

// A console, a pipe or a file on Windows makes a write wait for room.
void own_output()
{
}

void flush_output()
{
	fflush(stdout);
}
