#ifndef DESCRIPTOR_POSIX_H
#define DESCRIPTOR_POSIX_H

// A description of our own for the terminal or pipe that fd is, opened anew
// with the same access, which blocks whatever the given one's flags, and
// leaves those as they are: they are shared with other programs. -1 where
// none can be had: a regular file, whose offset it would lose, a device that
// is no terminal, a socket, or no /proc.
int open_anew(int fd);

#endif
