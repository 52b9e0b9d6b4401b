#ifndef HANDLE_WINDOWS_H
#define HANDLE_WINDOWS_H

#include <windows.h>

// The handle under the C runtime's descriptor fd.
HANDLE handle_of(int fd);

#endif
