// Runs a program with its standard input or output a pipe in no-wait mode, as
// a parent may leave it or set it:
//
//     no_wait_pipe in PROGRAM    what comes on our standard input goes into
//                                the pipe as it comes
//     no_wait_pipe out PROGRAM [NO_WAIT_MS [READ_MS [PAUSE_AT]]]
//                                the pipe is made no-wait NO_WAIT_MS after
//                                the start (0, the default: before it), read
//                                from READ_MS on (by default a second), and
//                                then slowly, with a pause of a second once
//                                PAUSE_AT bytes have come; what comes through
//                                it goes to our standard output
//
// Exits with the program's status, or 3 when it cannot, or 4 when the pipe is
// no longer in no-wait mode once the program has ended.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

// The pipe's room, and how much is copied at a time: a system pipe's.
static constexpr DWORD room = 4096;

static HANDLE from, to;
// Milliseconds between reads of from.
static DWORD pause;
// After how many bytes the copy pauses for a second, if at all.
static unsigned long long pause_at;

// Copies from to to until from ends.
static DWORD WINAPI copy(void * /*unused*/)
{
	char buffer[room];
	DWORD got, put;
	unsigned long long copied = 0;

	for (;;) {
		DWORD size = sizeof buffer;
		if (copied < pause_at && pause_at - copied < size)
			size = static_cast<DWORD>(pause_at - copied);
		if (!ReadFile(from, buffer, size, &got, nullptr) || got == 0 ||
		    !WriteFile(to, buffer, got, &put, nullptr))
			break;
		copied += got;
		Sleep(copied == pause_at ? 1000 : pause);
	}
	return 0;
}

// The command's words, by place.
enum { word = 1,
	program_at,
	no_wait_at,
	read_at,
	pause_at_at,
	words };

// The number at place at, or otherwise where there is none.
static unsigned long long number(int argc, char **argv, int at, unsigned long long otherwise)
{
	return argc > at ? strtoull(argv[at], nullptr, 10) : otherwise;
}

// Puts the program's end in no-wait mode; false, with a word, when it takes none.
static bool made_no_wait(HANDLE end)
{
	DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
	if (SetNamedPipeHandleState(end, &mode, nullptr, nullptr))
		return true;
	fputs("no_wait_pipe: the pipe takes no no-wait mode\n", stderr);
	return false;
}

int main(int argc, char **argv)
{
	const bool in = argc == no_wait_at && strcmp(argv[word], "in") == 0;
	if (!in && (argc < no_wait_at || argc > words || strcmp(argv[word], "out") != 0)) {
		fputs("usage: no_wait_pipe in PROGRAM | out PROGRAM [NO_WAIT_MS [READ_MS [PAUSE_AT]]]\n",
		    stderr);
		return 3;
	}
	const auto no_wait_ms = static_cast<DWORD>(number(argc, argv, no_wait_at, 0));
	const auto read_ms = static_cast<DWORD>(number(argc, argv, read_at, 1000));
	pause_at = number(argc, argv, pause_at_at, 0);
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
	if (no_wait_ms == 0 && !made_no_wait(theirs))
		return 3;

	STARTUPINFOA startup = {};
	startup.cb = sizeof startup;
	startup.dwFlags = STARTF_USESTDHANDLES;
	startup.hStdInput = in ? theirs : GetStdHandle(STD_INPUT_HANDLE);
	startup.hStdOutput = in ? GetStdHandle(STD_OUTPUT_HANDLE) : theirs;
	startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
	PROCESS_INFORMATION process;
	if (!CreateProcessA(argv[program_at], nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
	        &startup, &process)) {
		fprintf(stderr, "no_wait_pipe: cannot start %s\n", argv[program_at]);
		return 3;
	}
	if (in) {
		from = GetStdHandle(STD_INPUT_HANDLE);
		to = ours;
	} else {
		if (no_wait_ms > 0) {
			Sleep(no_wait_ms);
			if (!made_no_wait(theirs))
				return 3;
		}
		Sleep(read_ms > no_wait_ms ? read_ms - no_wait_ms : 0);
		pause = 10;
		from = ours;
		to = GetStdHandle(STD_OUTPUT_HANDLE);
	}
	const HANDLE copier = CreateThread(nullptr, 0, copy, nullptr, 0, nullptr);
	WaitForSingleObject(process.hProcess, INFINITE);
	DWORD status = 3, state;
	GetExitCodeProcess(process.hProcess, &status);
	const bool kept =
	    GetNamedPipeHandleStateW(theirs, &state, nullptr, nullptr, nullptr, nullptr, 0) != 0 &&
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
