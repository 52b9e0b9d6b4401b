#include <io.h>

#include "handle_windows.h"

HANDLE handle_of(int fd)
{
	// The C runtime hands the handle out as an integer.
	// NOLINTNEXTLINE(performance-no-int-to-ptr)
	return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}
