// Runs a program with its standard input or output a pipe in no-wait mode, as
// a parent may leave it:
//
//     no_wait_pipe in PROGRAM    what comes on our standard input goes into
//                                the pipe as it comes
//     no_wait_pipe out PROGRAM   the pipe is read a second late, and then
//                                slowly, and what comes through it goes to
//                                our standard output
//
// Exits with the program's status, or 3 when it cannot, or 4 when the pipe is
// no longer in no-wait mode once the program has ended.
#include <stdio.h>
#include <string.h>
#include <windows.h>

// The pipe's room, and how much is copied at a time: a system pipe's.
static constexpr DWORD room = 4096;

static HANDLE from, to;
// Milliseconds between reads of from.
static DWORD pause;

// Copies from to to until from ends.
static DWORD WINAPI copy(void * /*unused*/)
{
	char buffer[room];
	DWORD got, put;

	while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
		if (!WriteFile(to, buffer, got, &put, nullptr))
			break;
		Sleep(pause);
	}
	return 0;
}

int main(int argc, char **argv)
{
	const bool in = argc == 3 && strcmp(argv[1], "in") == 0;
	if (argc != 3 || (!in && strcmp(argv[1], "out") != 0)) {
		fputs("usage: no_wait_pipe in|out PROGRAM\n", stderr);
		return 3;
	}
	SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
	HANDLE read_end, write_end;
	if (!CreatePipe(&read_end, &write_end, &inherited, room)) {
		fputs("no_wait_pipe: no pipe\n", stderr);
		return 3;
	}
	// The program's end is in no-wait mode and inherited; ours is neither.
	const HANDLE theirs = in ? read_end : write_end;
	const HANDLE ours = in ? write_end : read_end;
	SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
	DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
	if (!SetNamedPipeHandleState(theirs, &mode, nullptr, nullptr)) {
		fputs("no_wait_pipe: the pipe takes no no-wait mode\n", stderr);
		return 3;
	}

	STARTUPINFOA startup = {};
	startup.cb = sizeof startup;
	startup.dwFlags = STARTF_USESTDHANDLES;
	startup.hStdInput = in ? theirs : GetStdHandle(STD_INPUT_HANDLE);
	startup.hStdOutput = in ? GetStdHandle(STD_OUTPUT_HANDLE) : theirs;
	startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
	PROCESS_INFORMATION process;
	if (!CreateProcessA(argv[2], nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
	        &process)) {
		fprintf(stderr, "no_wait_pipe: cannot start %s\n", argv[2]);
		return 3;
	}
	if (in) {
		from = GetStdHandle(STD_INPUT_HANDLE);
		to = ours;
	} else {
		Sleep(1000);
		pause = 10;
		from = ours;
		to = GetStdHandle(STD_OUTPUT_HANDLE);
	}
	const HANDLE copier = CreateThread(nullptr, 0, copy, nullptr, 0, nullptr);
	WaitForSingleObject(process.hProcess, INFINITE);
	DWORD status = 3, state;
	GetExitCodeProcess(process.hProcess, &status);
	const bool kept = GetNamedPipeHandleStateW(theirs, &state, nullptr, nullptr, nullptr, nullptr, 0) != 0 &&
	    (state & PIPE_NOWAIT) != 0;
	if (!in) {
		// The last of the writers gone, the pipe ends.
		CloseHandle(theirs);
		WaitForSingleObject(copier, INFINITE);
	}
	if (!kept) {
		fputs("no_wait_pipe: the pipe's mode changed\n", stderr);
		return 4;
	}
	return static_cast<int>(status);
}
