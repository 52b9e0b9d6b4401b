# Cross build for Linux on 64-bit ARM with Debian's g++-aarch64-linux-gnu.
# The tests run the result under qemu-user when it is installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(POWERS_QEMU qemu-aarch64)
if(POWERS_QEMU)
    # The program's dynamic loader and C library are the cross toolchain's.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${POWERS_QEMU} -L /usr/aarch64-linux-gnu)
endif()
