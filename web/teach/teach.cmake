# SPDX-License-Identifier: MIT
# The page's controls, numbers and code view (included by web/web.cmake): state.cpp linked into
# the page's program, beside main.cpp, and teach.js, whatif.js and teach.css copied beside
# index.html.
target_sources(bouncing-ball PRIVATE "${CMAKE_CURRENT_LIST_DIR}/state.cpp")
target_link_libraries(bouncing-ball PRIVATE program_headers)
# The toolkit registrations state.cpp stands between the program and the toolkit for.
wrap_calls(bouncing-ball PRIVATE glutTimerFunc glutDisplayFunc glutReshapeFunc)
# Copied at every build, as they change without the program being linked again.
add_custom_target(teach_files ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CMAKE_CURRENT_LIST_DIR}/teach.js"
            "${CMAKE_CURRENT_LIST_DIR}/whatif.js"
            "${CMAKE_CURRENT_LIST_DIR}/teach.css" "${WEB_PAGE_DIR}"
    VERBATIM)
