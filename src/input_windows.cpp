#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "handle_windows.h"
#include "platform.h"

// How often a wait on an empty pipe in no-wait mode looks again, in milliseconds.
static constexpr DWORD pipe_look_ms = 100;

// One byte through the handle of a pipe or a file: the C runtime would take
// in a buffer's worth, and what follows the character belongs to whoever
// reads next, as in "printf 'x\nrest\n' | { powers; cat; }", or
// "{ powers; cat; } < file" on the same open file.
static int read_byte(HANDLE input)
{
	unsigned char c;
	DWORD got;

	// A pipe in no-wait mode fails a read at once while it is empty, also
	// when another reader has taken the byte that we saw come. Wait until a
	// byte is there, or the writer has gone, and read again.
	while (!ReadFile(input, &c, 1, &got, nullptr)) {
		if (GetLastError() != ERROR_NO_DATA)
			return EOF;
		DWORD available;
		while (PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) && available == 0)
			Sleep(pipe_look_ms);
	}
	// Nothing read is the end, as the C runtime takes it.
	return got == 1 ? c : EOF;
}

int read_character()
{
	const HANDLE input = handle_of(_fileno(stdin));
	const DWORD type = GetFileType(input);
	if (type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK)
		return read_byte(input);
	// In text mode the C runtime holds a carriage return back until it sees
	// whether a line feed follows, and a console with line input off sends
	// Enter as a lone one. Binary mode is the runtime's own state for the
	// descriptor, nothing of the console's. A console gives the whole line,
	// whose rest goes with the process, not to the shell.
	_setmode(_fileno(stdin), _O_BINARY);
	return getchar();
}
