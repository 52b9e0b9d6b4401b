#include <io.h>

#include "pipe_windows.h"

HANDLE handle_of(int fd)
{
	// The C runtime hands the handle out as an integer.
	// NOLINTNEXTLINE(performance-no-int-to-ptr)
	return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool no_wait_pipe(HANDLE handle)
{
	DWORD state;

	return GetFileType(handle) == FILE_TYPE_PIPE &&
	    GetNamedPipeHandleStateW(handle, &state, nullptr, nullptr, nullptr, nullptr, 0) != 0 &&
	    (state & PIPE_NOWAIT) != 0;
}
