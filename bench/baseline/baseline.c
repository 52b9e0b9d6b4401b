/*
 * The yardstick: the same per-row printf loop as powers, in plain C, timed
 * as powers times it, on the monotonic clock.
 */
#include <stdio.h>
#include <time.h>

static double seconds(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(void)
{
	const double start = seconds();

	for (int n = 1; n <= 10000; n++)
		printf("%3d %5d %8lld\n", n, n * n, (long long)n * n * n);
	printf("\nTime = %g seconds", seconds() - start);
	fflush(stdout);
	getchar();
	return 0;
}
