# SPDX-License-Identifier: MIT
# forget_check_when_changed (cmake/remembered-checks.cmake), in a project of its own
# (tests/remembered-checks/) configured again and again: a configure that finds nothing changed
# compiles no check again; one whose header's bytes, compiler flags or check's text changed, or
# whose check failed, does.
#   cmake -DSOURCE=tests/remembered-checks -DMODULE=cmake/remembered-checks.cmake -DWORK=DIR
#         -DGENERATOR=... -P tests/remembered_checks_test.cmake
file(REMOVE_RECURSE "${WORK}")
set(header "${WORK}/include/value.h")
set(flags "")

# configure(WHAT ran|kept): configures, and fails unless the check ran again, or was kept, as
# WHAT expects.
function(configure what expected)
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/build" -G "${GENERATOR}"
                            "-DMODULE=${MODULE}" "-DHEADERS=${WORK}/include"
                            "-DCMAKE_CXX_FLAGS=${flags}"
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    if(status)
        message(FATAL_ERROR "${what}: the configure failed:\n${output}")
    endif()
    string(FIND "${output}" "Performing Test VALUE_IS_ONE" at)
    if(expected STREQUAL "ran" AND at EQUAL -1)
        message(FATAL_ERROR "${what}: the check was not compiled again:\n${output}")
    elseif(expected STREQUAL "kept" AND NOT at EQUAL -1)
        message(FATAL_ERROR "${what}: the check was compiled again, though nothing changed")
    endif()
    message(STATUS "${what}: ${expected}")
endfunction()

file(WRITE "${header}" "#define VALUE 1\n")
configure("the first configure" ran)
configure("nothing changed" kept)
file(WRITE "${header}" "#define VALUE 1 // the same value, other bytes\n")
configure("the header's bytes changed" ran)
configure("nothing changed since" kept)
set(flags "-DANOTHER_FLAG")
configure("the compiler's flags changed" ran)
configure("nothing changed since" kept)
file(WRITE "${header}" "#define VALUE 2\n")
configure("the check fails" ran)
configure("nothing changed, but the check failed" ran)
