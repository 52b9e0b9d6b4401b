#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "pipe_windows.h"
#include "platform.h"

// How often a wait on a pipe in no-wait mode looks again, in milliseconds.
static constexpr DWORD pipe_look_ms = 100;

int read_character()
{
	// In text mode the C runtime holds a carriage return back until it sees
	// whether a line feed follows, and a console with line input off sends
	// Enter as a lone one. Binary mode is the runtime's own state for the
	// descriptor, nothing of the console's.
	_setmode(_fileno(stdin), _O_BINARY);
	// The C runtime takes the failed read of an empty pipe in no-wait mode
	// for end-of-file. So wait until a byte has come, or the writer has gone.
	const HANDLE input = handle_of(_fileno(stdin));
	if (no_wait_pipe(input)) {
		DWORD available;
		while (PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) && available == 0)
			Sleep(pipe_look_ms);
	}
	return getchar();
}
