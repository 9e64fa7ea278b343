# SPDX-License-Identifier: MIT
# Run by CPack on what it has staged, before it archives it (CPACK_PRE_BUILD_SCRIPTS): every
# file and folder gets the time SOURCE_DATE_EPOCH gives. CPack's tar writer takes that time
# from the environment itself; its zip writer takes each file's own.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    find_program(TOUCH touch REQUIRED)
    file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
    execute_process(COMMAND "${TOUCH}" -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged}
                    COMMAND_ERROR_IS_FATAL ANY)
endif()
