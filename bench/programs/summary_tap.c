/*
 * Preloaded into powers where its summary cannot be read from its standard
 * output (/dev/null, a terminal emulator's window): when the stream it writes
 * standard output through is flushed, what that still holds is copied first
 * to the descriptor named in SUMMARY_TAP_FD, or appended to the file named in
 * SUMMARY_TAP_FILE (for a terminal that closes the descriptors it inherits).
 * Nothing else is touched, and powers flushes only after its second clock
 * reading.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int fflush(FILE *stream)
{
	static int (*next)(FILE *);
	const char *fd = getenv("SUMMARY_TAP_FD");
	const char *path = getenv("SUMMARY_TAP_FILE");

	if (next == NULL)
		next = (int (*)(FILE *))dlsym(RTLD_NEXT, "fflush");
	if (stream != NULL && stream != stderr && (fd != NULL || path != NULL) &&
	    stream->_IO_write_ptr > stream->_IO_write_base) {
		const int out = fd != NULL ? atoi(fd) : open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
		if (out >= 0) {
			(void)!write(out, stream->_IO_write_base,
			    (size_t)(stream->_IO_write_ptr - stream->_IO_write_base));
			if (fd == NULL)
				close(out);
		}
	}
	return next(stream);
}
