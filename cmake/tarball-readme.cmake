# SPDX-License-Identifier: MIT
# Run by CPack on what it has staged, before it archives it (CPACK_PRE_BUILD_SCRIPTS): the
# tarball gets its own README in place of the .deb's. The file is written over, not copied,
# so that it keeps the mode the install rules gave it whatever the builder's umask.
if(CPACK_GENERATOR STREQUAL "TGZ" AND CPACK_BOUNCING_BALL_TARBALL_README)
    set(staged "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_BOUNCING_BALL_README}")
    if(NOT EXISTS "${staged}")
        message(FATAL_ERROR "no ${CPACK_BOUNCING_BALL_README} staged to replace")
    endif()
    file(READ "${CPACK_BOUNCING_BALL_TARBALL_README}" text)
    file(WRITE "${staged}" "${text}")
endif()
