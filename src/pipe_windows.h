#ifndef PIPE_WINDOWS_H
#define PIPE_WINDOWS_H

#include <windows.h>

// The handle under the C runtime's descriptor fd.
HANDLE handle_of(int fd);

// Whether handle is a pipe in no-wait mode, as its parent may have set it: a
// read of it fails at once while it is empty, and a write takes only what it
// has room for. The mode is the parent's too.
bool no_wait_pipe(HANDLE handle);

#endif
