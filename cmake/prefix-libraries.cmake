# SPDX-License-Identifier: MIT
# For a cross build's toolchain file: the platform's libraries come from CMAKE_PREFIX_PATH (where
# scripts/build-deps puts them) and from the compiler's own tree, never from the build machine.

# A prefix is searched in ONLY mode when it is itself a root, hence the prefix path here too.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config is the build machine's: keep it to the .pc files of the platform's libraries.
set(pkg_config_dirs "")
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
    list(APPEND pkg_config_dirs ${prefix}/lib/pkgconfig)
endforeach()
list(JOIN pkg_config_dirs ":" pkg_config_dirs)
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
