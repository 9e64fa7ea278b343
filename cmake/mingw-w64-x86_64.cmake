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

# A prefix is searched in ONLY mode when it is itself a root, hence the prefix path here too.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config is the build machine's: keep it to the .pc files of the Windows libraries.
set(pkg_config_dirs "")
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
    list(APPEND pkg_config_dirs ${prefix}/lib/pkgconfig)
endforeach()
list(JOIN pkg_config_dirs ":" pkg_config_dirs)
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# An .exe that runs on its own: libgcc, libstdc++ and winpthread linked in, so that it imports
# only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
