# SPDX-License-Identifier: MIT
# The browser build of the program (included by the top CMakeLists.txt under emscripten):
# main.cpp unchanged, with the pieces in this folder that emscripten's GLUT and OpenGL emulation
# lack, written as the page into a folder of its own, page/ in the build folder: index.html
# with its style and script, index.js and its WebAssembly, index.wasm (and index.wasm.js, the
# same as a script, for the page opened from disk), its icon and the main.cpp it
# links to, and nothing else, so that the folder can be served as it is (the build folder
# beside it holds CMake's cache and the builder's paths).
# What emscripten lacks, for the page and for every other build of main.cpp here; the
# folder's GL/freeglut.h comes before the system's headers.
add_library(web_glue OBJECT web/glut_shapes.cpp web/glu_look_at.cpp)
target_include_directories(web_glue BEFORE PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/web")
target_link_libraries(bouncing-ball PRIVATE web_glue)
target_link_options(bouncing-ball PRIVATE
    # OpenGL 1.x's fixed-function calls, emulated on WebGL. (Its shortcuts that skip calls it
    # takes for redundant, -sGL_UNSAFE_OPTS, skip none that this program makes: the browser
    # test's frames are the same with them on or off.)
    -sLEGACY_GL_EMULATION=1
    # SHELL: keeps the second --pre-js, which CMake would drop as a repeated option.
    "SHELL:--pre-js \"${CMAKE_CURRENT_SOURCE_DIR}/web/positional_light.js\""
    "SHELL:--pre-js \"${CMAKE_CURRENT_SOURCE_DIR}/web/page_hooks.js\""
    # (No -sALLOW_MEMORY_GROWTH: Bullet's pools, the world and the toolkit fit in the default
    # 16 MB, and nothing is allocated after start-up.)
    # Only the browser's runtime, none of Node's. The WebAssembly is a file of its own,
    # index.wasm, which page.js downloads once and hands to the runtime (Module.wasmBinary):
    # inside the script, a host that lets the browser keep nothing would send it twice, once
    # for the page's progress and check and once to run.
    -sENVIRONMENT=web
    # Linked at -O2, compiled at -O3: wasm-opt's -O3 takes twice the processor time of its -O2
    # (14 s against 6 s a link, which every change to the page's C++ pays), for a page 1.9 kB
    # smaller gzipped and no tick measurably faster; the float arithmetic is the same in both.
    -O2)
set_property(TARGET bouncing-ball APPEND PROPERTY LINK_DEPENDS
             "${CMAKE_CURRENT_SOURCE_DIR}/web/positional_light.js"
             "${CMAKE_CURRENT_SOURCE_DIR}/web/page_hooks.js"
             "${CMAKE_CURRENT_SOURCE_DIR}/web/disk_copy.js")
# A script rather than emscripten's page: Debian's emscripten cannot run the HTML minifier
# that step needs, and the page is index.html from this folder.
set(WEB_PAGE_DIR "${CMAKE_BINARY_DIR}/page")
set_target_properties(bouncing-ball PROPERTIES OUTPUT_NAME index SUFFIX ".js"
                                               RUNTIME_OUTPUT_DIRECTORY "${WEB_PAGE_DIR}")
# The WebAssembly again as a script, index.wasm.js, for the page opened from disk: Chromium
# fetches nothing from file://, but runs a script from there. Only a page from disk loads it.
add_custom_command(TARGET bouncing-ball POST_BUILD
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${CMAKE_CURRENT_SOURCE_DIR}/web/disk_copy.js"
            "${WEB_PAGE_DIR}/index.wasm" "${WEB_PAGE_DIR}/index.wasm.js"
    VERBATIM)

# The page, with a link to the project if its address is given, and beside it the source it
# links to.
set(BOUNCING_BALL_PROJECT_URL "" CACHE STRING "The project's address, linked from the page (none if empty)")
if(BOUNCING_BALL_PROJECT_URL)
    set(WEB_PROJECT_LINK " The <a href=\"${BOUNCING_BALL_PROJECT_URL}\">project</a> has the rest: the build, the tests and the\ndesktop's instructions.")
else()
    set(WEB_PROJECT_LINK "")
endif()
# index.html, with that link, written by the configure and again by the build whenever it
# changes, by a script of the configure's: read with file(READ), unlike configure_file's input,
# it is no input of the configure, which a change would otherwise run again (seconds, with
# emscripten's toolchain). file(CONFIGURE) writes it only when it differs, as configure_file does.
set(web_page_script "${CMAKE_BINARY_DIR}/index.html.cmake")
file(CONFIGURE OUTPUT "${web_page_script}" CONTENT [=[
file(READ "@CMAKE_CURRENT_SOURCE_DIR@/web/index.html" page)
set(WEB_PROJECT_LINK [==[@WEB_PROJECT_LINK@]==])
file(CONFIGURE OUTPUT "@WEB_PAGE_DIR@/index.html" CONTENT "${page}" @ONLY)
]=] @ONLY)
include("${web_page_script}")
# Copied by the build, not the configure: a change to them then costs a copy, where it would
# otherwise configure the whole build again (seconds, with emscripten's toolchain).
set(WEB_PAGE_COPIED page.css page.js)
set(web_page_copies "")
foreach(file IN LISTS WEB_PAGE_COPIED)
    add_custom_command(OUTPUT "${WEB_PAGE_DIR}/${file}"
        COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_SOURCE_DIR}/web/${file}" "${WEB_PAGE_DIR}/${file}"
        DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/web/${file}"
        VERBATIM)
    list(APPEND web_page_copies "${WEB_PAGE_DIR}/${file}")
endforeach()
# (Touched, for the build to see it written, when the script found it already as it must be.)
add_custom_command(OUTPUT "${WEB_PAGE_DIR}/index.html"
    COMMAND ${CMAKE_COMMAND} -P "${web_page_script}"
    COMMAND ${CMAKE_COMMAND} -E touch "${WEB_PAGE_DIR}/index.html"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/web/index.html" "${web_page_script}"
    VERBATIM)
add_custom_target(page_files ALL DEPENDS "${WEB_PAGE_DIR}/index.html" ${web_page_copies})
configure_file(linux/bouncing-ball.png "${WEB_PAGE_DIR}/icon.png" COPYONLY)
# The folder holds what this build writes there and nothing else, so that no file an earlier
# build left (or one no longer copied) is published with the page.
file(GLOB web_page_found LIST_DIRECTORIES true "${WEB_PAGE_DIR}/*")
foreach(found IN LISTS web_page_found)
    get_filename_component(name "${found}" NAME)
    if(NOT name IN_LIST WEB_PAGE_COPIED AND NOT name MATCHES "^(index\\.html|index\\.js|index\\.wasm|index\\.wasm\\.js|icon\\.png|main\\.cpp)$")
        file(REMOVE_RECURSE "${found}")
    endif()
endforeach()
add_custom_command(TARGET bouncing-ball POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CMAKE_CURRENT_SOURCE_DIR}/main.cpp"
            "${WEB_PAGE_DIR}")
# The page as earlier builds left it, at the top of the build folder.
file(REMOVE "${CMAKE_BINARY_DIR}/index.html" "${CMAKE_BINARY_DIR}/index.js"
     "${CMAKE_BINARY_DIR}/index.wasm" "${CMAKE_BINARY_DIR}/main.cpp")

# The page's pause, step and replay, its live numbers and its code view.
include(web/teach/teach.cmake)
