// Runs the program's clock unit against a performance counter of the test's
// choosing: the first argument is its frequency, each one after it a count,
// or "fail" for a counter that fails. Stands in for the counter's two calls,
// calls clock_ticks once a count and prints what it returned, a line each.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform.h"

static LARGE_INTEGER count, frequency;
static bool failing;

static BOOL WINAPI performance_counter(LARGE_INTEGER *now)
{
	*now = count;
	return failing ? FALSE : TRUE;
}

static BOOL WINAPI performance_frequency(LARGE_INTEGER *per_second)
{
	*per_second = frequency;
	return TRUE;
}

// The clock unit calls them through these pointers of the import table,
// which take the place of the system's: the names are the linker's.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
decltype(&performance_counter) __imp_QueryPerformanceCounter = performance_counter;
decltype(&performance_frequency) __imp_QueryPerformanceFrequency = performance_frequency;
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

static bool number(const char *text, LONGLONG *value)
{
	char *end;
	*value = strtoll(text, &end, 10);
	return end != text && *end == '\0';
}

int main(int argc, char **argv)
{
	if (argc < 2 || !number(argv[1], &frequency.QuadPart) || frequency.QuadPart <= 0) {
		fputs("clock unit: the first argument is the counter's frequency\n", stderr);
		return 2;
	}
	for (int i = 2; i < argc; i++) {
		failing = strcmp(argv[i], "fail") == 0;
		if (!failing && !number(argv[i], &count.QuadPart)) {
			fprintf(stderr, "clock unit: %s is no count\n", argv[i]);
			return 2;
		}
		printf("%ld\n", static_cast<long>(clock_ticks()));
	}
	return 0;
}
