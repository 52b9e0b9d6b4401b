/* The yardstick: the same per-row printf loop as powers, in plain C. */
#include <stdio.h>
#include <time.h>

int main(void)
{
	clock_t start = clock();
	for (int n = 1; n <= 10000; n++)
		printf("%3d %5d %8lld\n", n, n * n, (long long)n * n * n);
	clock_t end = clock();
	printf("\nTime = %g seconds", (double)end * 0.001 - (double)start * 0.001);
	fflush(stdout);
	getchar();
	return 0;
}
