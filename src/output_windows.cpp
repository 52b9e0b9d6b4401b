// A console, a file or a pipe on Windows makes a write wait for room; but a
// pipe in no-wait mode takes only what it has room for at once, and the C
// runtime drops the rest. The mode is the parent's too, so it stays: standard
// output becomes a pipe of our own, and a thread hands on what comes through
// it, waiting for room in the given one.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "pipe_windows.h"
#include "platform.h"

// Our pipe's room, as much as a pipe's of the system's: a write waits for
// the given pipe as soon.
static constexpr DWORD relay_room = 4096;
// How long the thread waits before it tries a full pipe again, in milliseconds.
static constexpr DWORD full_pipe_wait_ms = 1;

static int given = -1;
static HANDLE relay;

// Hands on what comes through our pipe until its writer has closed it. What
// the given pipe refuses, its reader gone, is read on and dropped, so that
// the program never waits for it.
static DWORD WINAPI hand_on(void *ours)
{
	const HANDLE to = handle_of(given);
	static char buffer[relay_room];
	bool open = true;
	DWORD got;

	while (ReadFile(ours, buffer, sizeof buffer, &got, nullptr)) {
		for (DWORD sent = 0; open && sent < got;) {
			DWORD put = 0;
			if (!WriteFile(to, buffer + sent, got - sent, &put, nullptr))
				open = false;
			else if (put == 0)
				Sleep(full_pipe_wait_ms);
			sent += put;
		}
	}
	CloseHandle(ours);
	return 0;
}

FILE *own_output()
{
	static bool made;
	if (made || !no_wait_pipe(handle_of(_fileno(stdout))))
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
	// it has handed everything on.
	_dup2(given, _fileno(stdout));
	WaitForSingleObject(relay, INFINITE);
	_close(given);
}
