# SPDX-License-Identifier: MIT
# The browser build of the program (included by the top CMakeLists.txt under emscripten):
# main.cpp unchanged, with the pieces in this folder that emscripten's GLUT and OpenGL emulation
# lack, written as the page index.html with index.js, index.wasm and the main.cpp it links to
# at the top of the build folder.
target_sources(bouncing-ball PRIVATE web/glut_shapes.cpp web/glu_look_at.cpp)
# The folder's GL/freeglut.h comes before the system's headers.
target_include_directories(bouncing-ball BEFORE PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/web")
target_link_options(bouncing-ball PRIVATE
    # OpenGL 1.x's fixed-function calls, emulated on WebGL, without the emulation's shortcuts
    # that skip calls it guesses are redundant.
    -sLEGACY_GL_EMULATION=1
    -sGL_UNSAFE_OPTS=0
    --pre-js "${CMAKE_CURRENT_SOURCE_DIR}/web/positional_light.js"
    # Bullet's pools grow past the default 16 MB start.
    -sALLOW_MEMORY_GROWTH=1
    # Only the browser's runtime, none of Node's.
    -sENVIRONMENT=web)
set_property(TARGET bouncing-ball APPEND PROPERTY LINK_DEPENDS
             "${CMAKE_CURRENT_SOURCE_DIR}/web/positional_light.js")
# A script rather than emscripten's page: Debian's emscripten cannot run the HTML minifier
# that step needs, and the page is index.html from this folder.
set_target_properties(bouncing-ball PROPERTIES OUTPUT_NAME index SUFFIX ".js"
                                               RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# The page, and beside it the source it links to.
add_custom_command(TARGET bouncing-ball POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CMAKE_CURRENT_SOURCE_DIR}/web/index.html"
            "${CMAKE_CURRENT_SOURCE_DIR}/main.cpp" "${CMAKE_BINARY_DIR}")
