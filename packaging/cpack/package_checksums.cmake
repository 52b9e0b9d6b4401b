# Run by cpack after each package generator, before it moves the packages
# out of its own tree: SHA256SUMS beside them lists the packages of this run
# of cpack, in the form sha256sum -c reads. The generators of one run share
# cpack's global properties; packages left from earlier runs are not listed.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    file(SHA256 "${package}" sum)
    set_property(GLOBAL APPEND PROPERTY powers_packages "${name}")
    set_property(GLOBAL PROPERTY powers_sum_${name} "${sum}")
endforeach()
get_property(names GLOBAL PROPERTY powers_packages)
list(SORT names)
set(text "")
foreach(name IN LISTS names)
    get_property(sum GLOBAL PROPERTY powers_sum_${name})
    string(APPEND text "${sum}  ${name}\n")
endforeach()
file(WRITE "${CPACK_OUTPUT_FILE_PREFIX}/SHA256SUMS" "${text}")
