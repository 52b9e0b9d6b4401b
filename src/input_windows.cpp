#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "pipe_windows.h"
#include "platform.h"

// How often a wait on a pipe in no-wait mode looks again, in milliseconds.
static constexpr DWORD pipe_look_ms = 100;

// One byte through the pipe's handle: the C runtime would take in a buffer's
// worth, and what follows the character belongs to whoever reads the pipe
// next, as in "printf 'x\nrest\n' | { powers; cat; }".
static int read_byte(HANDLE input)
{
	// The C runtime takes the failed read of an empty pipe in no-wait mode
	// for end-of-file. So wait until a byte has come, or the writer has gone.
	if (no_wait_pipe(input)) {
		DWORD available;
		while (PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) && available == 0)
			Sleep(pipe_look_ms);
	}
	unsigned char c;
	DWORD got;
	// Nothing read is the end, as the C runtime takes it: the writer has gone.
	if (!ReadFile(input, &c, 1, &got, nullptr) || got != 1)
		return EOF;
	return c;
}

int read_character()
{
	const HANDLE input = handle_of(_fileno(stdin));
	if (GetFileType(input) == FILE_TYPE_PIPE)
		return read_byte(input);
	// In text mode the C runtime holds a carriage return back until it sees
	// whether a line feed follows, and a console with line input off sends
	// Enter as a lone one. Binary mode is the runtime's own state for the
	// descriptor, nothing of the console's. A console gives the whole line,
	// whose rest goes with the process, not to the shell.
	_setmode(_fileno(stdin), _O_BINARY);
	return getchar();
}
