# Run by cpack after each package generator, on the packages still in its
# own tree. A .deb is an ar archive of three members, which CMake 3.25 gives
# the modes the umask gave its temporary files; here they get 100644, as
# dpkg-deb writes them.
set(mode "${CPACK_TOPLEVEL_DIRECTORY}/ar_member_mode")
file(WRITE "${mode}" "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    file(SIZE "${package}" size)
    # After the "!<arch>\n" magic, each member is a 60-byte header (mode at
    # byte 40, 8 wide; size at byte 48, 10 wide) and its data, padded to even.
    set(at 8)
    while(at LESS size)
        file(READ "${package}" header OFFSET ${at} LIMIT 60)
        string(SUBSTRING "${header}" 48 10 length)
        string(STRIP "${length}" length)
        math(EXPR mode_at "${at} + 40")
        execute_process(COMMAND dd "of=${package}" bs=1 seek=${mode_at} conv=notrunc status=none
            INPUT_FILE "${mode}" COMMAND_ERROR_IS_FATAL ANY)
        math(EXPR at "${at} + 60 + ${length} + ${length} % 2")
    endwhile()
endforeach()
