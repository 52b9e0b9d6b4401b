# Read by cpack before each package is made. The package generators take
# every time stamp from SOURCE_DATE_EPOCH: unless the caller sets it, it is
# the time of the last commit.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${CPACK_POWERS_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed OR NOT epoch MATCHES "^[0-9]+$")
        message(WARNING "No commit to date the packages by: they get the time of packing. "
            "Set SOURCE_DATE_EPOCH to make them alike.")
    else()
        set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    endif()
endif()
# A .zip keeps local times.
set(ENV{TZ} UTC0)
