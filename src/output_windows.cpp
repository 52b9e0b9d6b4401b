// A console, a file or a pipe on Windows makes a write wait for room; but a
// pipe in no-wait mode takes only what it has room for at once, and the C
// runtime drops the rest. Another program may set that mode on the pipe at
// any time, and it is theirs too, so it stays: standard output on a pipe
// becomes a pipe of our own, and a thread hands on what comes through it,
// waiting for room in the given one.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "handle_windows.h"
#include "platform.h"

// Our pipe holds next to nothing: a write to it returns once the thread has
// taken it, so that the table is written, as the clock sees it, only once it
// is on its way to the given pipe. The thread takes at most a pipe's worth
// of the system's at a time.
static constexpr DWORD relay_room = 1;
static constexpr DWORD relay_buffer = 4096;
// How long the thread waits before it tries a full pipe again, in
// milliseconds: at first as good as at once, then longer while it stays full,
// so that a pipe held full costs few wake-ups.
static constexpr DWORD first_full_wait_ms = 1;
static constexpr DWORD longest_full_wait_ms = 50;

static int given = -1;
static HANDLE relay;

// Writes all of size bytes to the given pipe, waiting for room as long as it
// takes; false once the pipe refuses them, its reader gone.
static bool hand_on_all(HANDLE to, const char *buffer, DWORD size)
{
	DWORD wait_ms = first_full_wait_ms;

	for (DWORD sent = 0; sent < size;) {
		DWORD put = 0;
		if (!WriteFile(to, buffer + sent, size - sent, &put, nullptr))
			return false;
		if (put > 0) {
			sent += put;
			wait_ms = first_full_wait_ms;
			continue;
		}
		// In no-wait mode and full.
		Sleep(wait_ms);
		wait_ms = wait_ms * 2 < longest_full_wait_ms ? wait_ms * 2 : longest_full_wait_ms;
	}
	return true;
}

// Hands on what comes through our pipe until its writer has closed it. What
// the given pipe refuses, its reader gone, is read on and dropped, so that
// the program never waits for it.
static DWORD WINAPI hand_on(void *ours)
{
	const HANDLE to = handle_of(given);
	static char buffer[relay_buffer];
	bool open = true;
	DWORD got;

	while (ReadFile(ours, buffer, sizeof buffer, &got, nullptr))
		open = open && hand_on_all(to, buffer, got);
	CloseHandle(ours);
	return 0;
}

FILE *own_output()
{
	static bool made;
	if (made || GetFileType(handle_of(_fileno(stdout))) != FILE_TYPE_PIPE)
		return stdout;
	made = true;
	HANDLE ours, theirs;
	if (!CreatePipe(&ours, &theirs, nullptr, relay_room))
		return stdout;
	// Text mode, as standard output's: line feeds go in as CR LF.
	const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(theirs), _O_TEXT);
	if (fd == -1) {
		CloseHandle(theirs);
		CloseHandle(ours);
		return stdout;
	}
	given = _dup(_fileno(stdout));
	if (given != -1 && (relay = CreateThread(nullptr, 0, hand_on, ours, 0, nullptr)) != nullptr) {
		_dup2(fd, _fileno(stdout));
		_close(fd);
		return stdout;
	}
	if (given != -1)
		_close(given);
	_close(fd);
	CloseHandle(ours);
	return stdout;
}

void flush_output(FILE *output)
{
	fflush(output);
	if (relay == nullptr)
		return;
	// The given pipe back in its place closes ours, and the thread ends once
	// it has handed everything on. The thread's own descriptor for the given
	// pipe stays open until the end, as standard output's does.
	_dup2(given, _fileno(stdout));
	WaitForSingleObject(relay, INFINITE);
}
