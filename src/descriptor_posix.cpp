#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor_posix.h"

int open_anew(int fd)
{
	struct stat given, opened;
	const int given_flags = fcntl(fd, F_GETFL);

	if (given_flags == -1 || fstat(fd, &given) != 0 || (!S_ISFIFO(given.st_mode) && !isatty(fd)))
		return -1;
#ifdef TIOCGPTN
	// A pseudo-terminal's controlling side: opened anew, it is another one.
	int number;
	if (ioctl(fd, TIOCGPTN, &number) == 0)
		return -1;
#endif
	// The directory's name, and the digits of any descriptor.
	char path[sizeof "/proc/self/fd/" + 10];
	snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	// Without waiting: a pipe with no reader, or none left, would hold the
	// open. A socket cannot be opened at all.
	const int own = open(path, (given_flags & O_ACCMODE) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (own < 0)
		return -1;
	const int flags = fcntl(own, F_GETFL);
	if (fstat(own, &opened) == 0 && opened.st_dev == given.st_dev &&
	    opened.st_ino == given.st_ino && opened.st_rdev == given.st_rdev && flags != -1 &&
	    fcntl(own, F_SETFL, flags & ~O_NONBLOCK) == 0)
		return own;
	close(own);
	return -1;
}
