# SPDX-License-Identifier: MIT
# Compiles for the browser with the emscripten whose emcc is on PATH: its own toolchain file
# (found beside emcc, in Debian's package as in the emsdk), with the libraries of
# CMAKE_PREFIX_PATH, where scripts/build-deps web puts Bullet.
find_program(EMCC_PATH emcc REQUIRED)
get_filename_component(emscripten_root "${EMCC_PATH}" REALPATH)
get_filename_component(emscripten_root "${emscripten_root}" DIRECTORY)
include("${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/prefix-libraries.cmake")
