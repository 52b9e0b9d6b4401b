// Runs the program its argument names on a console whose line input and echo
// are off, as a raw-mode program that crashed leaves it; exits with the
// program's status.
#include <stdio.h>
#include <windows.h>

int main(int argc, char **argv)
{
	const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
	DWORD mode;
	if (argc != 2 || !GetConsoleMode(input, &mode) ||
	    !SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT))) {
		fputs("line_input_off: no console, or no program named\n", stderr);
		return 3;
	}
	STARTUPINFOA startup = {};
	startup.cb = sizeof startup;
	PROCESS_INFORMATION process;
	if (!CreateProcessA(argv[1], nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
		fprintf(stderr, "line_input_off: cannot start %s\n", argv[1]);
		return 3;
	}
	WaitForSingleObject(process.hProcess, INFINITE);
	DWORD status = 3;
	GetExitCodeProcess(process.hProcess, &status);
	return static_cast<int>(status);
}
