// Preloaded into powers: once the loader is done, it leaves the program no
// descriptor beyond its standard three, as a parent's RLIMIT_NOFILE of 3 would
// if the loader needed none.
#include <sys/resource.h>

__attribute__((constructor)) static void no_spare_descriptor()
{
	const rlimit three = {3, 3};
	setrlimit(RLIMIT_NOFILE, &three);
}
