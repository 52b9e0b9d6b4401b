#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "platform.h"

int read_character()
{
	// In text mode the C runtime holds a carriage return back until it sees
	// whether a line feed follows, and a console with line input off sends
	// Enter as a lone one. Binary mode is the runtime's own state for the
	// descriptor, nothing of the console's.
	_setmode(_fileno(stdin), _O_BINARY);
	return getchar();
}
