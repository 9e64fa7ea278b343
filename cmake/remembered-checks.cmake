# SPDX-License-Identifier: MIT
# forget_check_when_changed(RESULT [TEXT WORDS...] [FILES PATHS...] [TARGETS NAMES...]
#                           [HEADERS NAMES...]): drops the cached RESULT of a compile check, for
# the check to run again, when it failed or when anything it was made from differs from the last
# configure: the compiler and its flags, the words, the bytes of the files, the interface of the
# targets and of every target they link, and the bytes of each header named that is in one of
# their include directories. Every fault of the fault tables configures again, where each
# check's compile would cost a second or two for a result that cannot have changed.
function(forget_check_when_changed result)
    cmake_parse_arguments(PARSE_ARGV 1 inputs "" "" "TEXT;FILES;TARGETS;HEADERS")
    set(made_from "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_VERSION} ${CMAKE_CXX_FLAGS}"
                  "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_TOOLCHAIN_FILE} ${inputs_TEXT}")
    foreach(file IN LISTS inputs_FILES)
        set(digest missing)
        if(EXISTS "${file}")
            file(SHA256 "${file}" digest)
        endif()
        list(APPEND made_from "${file}=${digest}")
    endforeach()
    set(queue ${inputs_TARGETS})
    set(seen)
    while(queue)
        list(POP_FRONT queue target)
        if(target IN_LIST seen OR NOT TARGET ${target})
            continue()
        endif()
        list(APPEND seen ${target})
        foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                         INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
                         INTERFACE_LINK_LIBRARIES INTERFACE_LINK_OPTIONS IMPORTED_LOCATION
                         IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_NOCONFIG)
            get_property(${property} TARGET ${target} PROPERTY ${property})
            list(APPEND made_from "${target}.${property}=${${property}}")
        endforeach()
        list(APPEND queue ${INTERFACE_LINK_LIBRARIES})
        foreach(directory IN LISTS INTERFACE_INCLUDE_DIRECTORIES)
            foreach(header IN LISTS inputs_HEADERS)
                if(EXISTS "${directory}/${header}")
                    file(SHA256 "${directory}/${header}" digest)
                    list(APPEND made_from "${directory}/${header}=${digest}")
                endif()
            endforeach()
        endforeach()
    endwhile()
    string(SHA256 made_from "${made_from}")
    if(NOT ${result} OR NOT made_from STREQUAL "${${result}_MADE_FROM}")
        unset(${result} CACHE)
        set(${result}_MADE_FROM "${made_from}" CACHE INTERNAL "What ${result} was checked with")
    endif()
endfunction()
