# Cross build for 64-bit Windows with mingw-w64, whose C runtime is msvcrt.dll.
# The tests run the result under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Debian installs the 64-bit launcher outside PATH.
find_program(POWERS_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
if(POWERS_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${POWERS_WINE})
endif()
