/*
 * Preloaded into powers when its standard output is /dev/null, where the
 * summary would be lost: when standard output is flushed, what it still holds
 * is copied to the descriptor named in SUMMARY_TAP_FD first. Nothing else is
 * touched, and powers flushes only after its second clock reading.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int fflush(FILE *stream)
{
	static int (*next)(FILE *);
	const char *fd = getenv("SUMMARY_TAP_FD");

	if (next == NULL)
		next = (int (*)(FILE *))dlsym(RTLD_NEXT, "fflush");
	if (stream == stdout && fd != NULL && stream->_IO_write_ptr > stream->_IO_write_base)
		(void)!write(atoi(fd), stream->_IO_write_base,
		    (size_t)(stream->_IO_write_ptr - stream->_IO_write_base));
	return next(stream);
}
