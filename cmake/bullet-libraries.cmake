# SPDX-License-Identifier: MIT
# Initial cache for compiling Bullet from its source (cmake -C) where no package provides it:
# the Windows and browser builds. Only what the program links, LinearMath, BulletCollision and
# BulletDynamics, as static libraries in single precision; none of Bullet's demos, extras,
# tests or bindings.
set(CMAKE_BUILD_TYPE Release CACHE STRING "")
set(BUILD_SHARED_LIBS OFF CACHE BOOL "")
set(USE_DOUBLE_PRECISION OFF CACHE BOOL "")
set(BUILD_BULLET3 OFF CACHE BOOL "")
set(BUILD_EXTRAS OFF CACHE BOOL "")
set(BUILD_CPU_DEMOS OFF CACHE BOOL "")
set(BUILD_BULLET2_DEMOS OFF CACHE BOOL "")
set(BUILD_OPENGL3_DEMOS OFF CACHE BOOL "")
set(BUILD_UNIT_TESTS OFF CACHE BOOL "")
set(BUILD_PYBULLET OFF CACHE BOOL "")
set(BUILD_ENET OFF CACHE BOOL "")
set(BUILD_CLSOCKET OFF CACHE BOOL "")
set(USE_GRAPHICAL_BENCHMARK OFF CACHE BOOL "")
set(USE_GLUT OFF CACHE BOOL "")
set(INSTALL_CMAKE_FILES OFF CACHE BOOL "")
