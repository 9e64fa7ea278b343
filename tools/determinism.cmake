# SPDX-License-Identifier: MIT
# determinism: the program's world stepped through its own timer without a window, the ball's
# state printed tick by tick as exact bits (see determinism.cpp). Built on every platform the
# project builds for, so that scripts/check-determinism can run the Linux build, the Windows
# one (windows-mingw preset) and the browser's (web preset, run under Node) and compare them.
# Included by the top CMakeLists.txt.

# Two toolkit calls are stood in for with the linker's --wrap, which GNU ld and emscripten's
# wasm-ld have and MSVC's and Apple's linkers do not: there the tool is left out.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--wrap=glutTimerFunc" BOUNCING_BALL_LINKER_WRAPS)
if(MSVC OR NOT BOUNCING_BALL_LINKER_WRAPS)
    return()
endif()

add_executable(determinism tools/determinism.cpp)
target_include_directories(determinism PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/harness")
target_link_libraries(determinism PRIVATE program_objects)
# The two calls a tick makes go to determinism.cpp; every other toolkit and OpenGL call is
# linked but never made.
target_link_options(determinism PRIVATE -Wl,--wrap=glutTimerFunc,--wrap=glutPostRedisplay)

if(EMSCRIPTEN)
    # As the page is built (web/web.cmake): web/'s toolkit pieces, and emscripten's emulation
    # of the fixed-function calls draw() would make; for Node.
    target_link_libraries(determinism PRIVATE web_glue)
    target_link_options(determinism PRIVATE -sENVIRONMENT=node -sLEGACY_GL_EMULATION=1 -sEXIT_RUNTIME=1
                        # The WebAssembly inside the script: emscripten 3.1.6's loader fetches
                        # a .wasm beside it with fetch() wherever there is one, and Node 18 and
                        # later have one that takes no file paths.
                        -sSINGLE_FILE=1)
    set_target_properties(determinism PROPERTIES SUFFIX ".js")
endif()
