# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit Windows with MinGW-w64 as Debian and Ubuntu package it
# (g++-mingw-w64-x86-64-posix). Libraries built for Windows are looked for under the
# compiler's own tree and under CMAKE_PREFIX_PATH, never among the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
# The posix flavour: the win32 one has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
include("${CMAKE_CURRENT_LIST_DIR}/prefix-libraries.cmake")

# An .exe that runs on its own: libgcc, libstdc++ and winpthread linked in, so that it imports
# only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
