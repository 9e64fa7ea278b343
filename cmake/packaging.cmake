# SPDX-License-Identifier: MIT
# What each download holds (cmake --install) and how CPack makes it (scripts/release runs
# cpack in each platform's build folder):
#   Linux    bin/bouncing-ball and share/ (menu entry, icon, software-centre metadata, manual
#            page, documents): a .tar.gz, and a .deb under /usr named for the Debian release
#            it is built on, whose dependencies dpkg-shlibdeps reads from that release.
#   Windows  bouncing-ball.exe beside its README.txt, LICENSE.txt and notices (CR LF): a .zip.
#   Web      the page's folder (WEB_PAGE_DIR, from web/web.cmake) beside its README.txt,
#            LICENSE and notices: a .zip.
# docs/downloads.md lists every file of each; .ci/test-release holds the archives to it.
#
# Two facts only the publisher has are settings, read when a release is made:
# BOUNCING_BALL_MAINTAINER (the .deb's contact) and BOUNCING_BALL_PROJECT_URL (where the
# source is). Their defaults say that they were not set.
set(BOUNCING_BALL_MAINTAINER "Publisher not set <set-BOUNCING_BALL_MAINTAINER@release.invalid>"
    CACHE STRING "The downloads' publisher, as 'Name <address>' (the .deb's Maintainer)")
set(BOUNCING_BALL_PROJECT_URL "" CACHE STRING "Where the project's source is published")
# The cache keeps the address as it was set, so that the page, which reads an empty one as no
# link, links nothing at every configure after the first too. What this file writes (the
# READMEs, the .deb's Homepage, the screenshot's address) names a source either way: unset, the
# plain variable of the same name, which hides the cache entry for the rest of this file only,
# says that it was not set.
if(NOT BOUNCING_BALL_PROJECT_URL)
    set(BOUNCING_BALL_PROJECT_URL "https://set-BOUNCING_BALL_PROJECT_URL.invalid/bouncing-ball")
endif()
set(BOUNCING_BALL_SCREENSHOT_URL "${BOUNCING_BALL_PROJECT_URL}/raw/HEAD/docs/screenshot.png"
    CACHE STRING "The screenshot software centres show (docs/screenshot.png, published)")

set(packaging "${CMAKE_CURRENT_BINARY_DIR}/packaging")
include(GNUInstallDirs)
set(CPACK_PACKAGE_NAME bouncing-ball)
set(CPACK_PACKAGE_VENDOR "The bouncing-ball authors")
set(CPACK_PACKAGE_CONTACT "${BOUNCING_BALL_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
# The same bytes from every build: CPack takes each file's time from SOURCE_DATE_EPOCH, and
# what is installed gets the same modes whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/tarball-readme.cmake"
    "${CMAKE_CURRENT_LIST_DIR}/stage-times.cmake")

if(EMSCRIPTEN)
    # Whatever the page's folder holds: docs/downloads.md's table says what that must be.
    install(DIRECTORY "${WEB_PAGE_DIR}/" DESTINATION .)
    configure_file(downloads/README-web.txt "${packaging}/README.txt" @ONLY)
    install(FILES "${packaging}/README.txt" LICENSE THIRD-PARTY-NOTICES.txt DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "bouncing-ball-${PROJECT_VERSION}-web")
elseif(WIN32)
    install(TARGETS bouncing-ball RUNTIME DESTINATION .)
    # Notepad before Windows 10 1809 shows a text file with LF line ends as one line; the
    # sources keep LF, the zip gets CR LF. The licence and notices are copied, not configured:
    # @text@ is replaced once and not read again, so their own @ signs stay as they are.
    configure_file(downloads/README-windows.txt "${packaging}/README.txt" @ONLY
                   NEWLINE_STYLE CRLF)
    foreach(file LICENSE THIRD-PARTY-NOTICES.txt)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
        file(READ ${file} text)
        string(REPLACE "\n" "\r\n" text "${text}")
        file(CONFIGURE OUTPUT "${packaging}/${file}" CONTENT "@text@" @ONLY)
    endforeach()
    install(FILES "${packaging}/README.txt" "${packaging}/THIRD-PARTY-NOTICES.txt"
            DESTINATION .)
    install(FILES "${packaging}/LICENSE" DESTINATION . RENAME LICENSE.txt)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "bouncing-ball-${PROJECT_VERSION}-windows-x64")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The release this is built on names the .deb and the tarball: their libraries are that
    # release's (Debian 13's Bullet package is libbullet3.24t64, which 12 does not have).
    set(osRelease "")
    if(EXISTS /etc/os-release)
        file(STRINGS /etc/os-release osRelease REGEX "^(ID|VERSION_ID|VERSION_CODENAME)=")
    endif()
    set(ID linux)
    set(VERSION_ID "")
    set(VERSION_CODENAME unstable)
    foreach(line IN LISTS osRelease)
        if(line MATCHES "^([A-Z_]+)=\"?([^\"]*)\"?$")
            set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
        endif()
    endforeach()
    if(ID STREQUAL "debian")
        set(BOUNCING_BALL_DEBIAN_RELEASE "${VERSION_ID}")
        set(BOUNCING_BALL_RELEASE_TAG "deb${VERSION_ID}")
        set(releaseName "debian${VERSION_ID}")
    else()
        set(BOUNCING_BALL_DEBIAN_RELEASE "${ID} ${VERSION_ID}")
        set(BOUNCING_BALL_RELEASE_TAG "${ID}${VERSION_ID}")
        set(releaseName "${ID}${VERSION_ID}")
    endif()
    set(BOUNCING_BALL_DEB_VERSION "${PROJECT_VERSION}+${BOUNCING_BALL_RELEASE_TAG}")
    set(BOUNCING_BALL_DEB_DISTRIBUTION "${VERSION_CODENAME}")
    set(BOUNCING_BALL_DEB_FILE "bouncing-ball_${BOUNCING_BALL_DEB_VERSION}_amd64.deb")
    set(BOUNCING_BALL_TARBALL "bouncing-ball-${PROJECT_VERSION}-${releaseName}-x86_64")
    # What the tarball's user installs: the libraries the .deb depends on (Debian 13 renamed
    # Bullet's for its 64-bit time), and Mesa's driver, which libGL loads but does not link.
    set(bullet libbullet3.24)
    if(ID STREQUAL "debian" AND VERSION_ID VERSION_GREATER_EQUAL 13)
        set(bullet libbullet3.24t64)
    endif()
    set(BOUNCING_BALL_TARBALL_PACKAGES "${bullet} libglut3.12 libglu1-mesa libgl1-mesa-dri")
    # Debian 12's tarball runs on 13 too, where Bullet's library has the same name.
    set(BOUNCING_BALL_TARBALL_ELSEWHERE "")
    if(ID STREQUAL "debian" AND VERSION_ID STREQUAL "12")
        set(BOUNCING_BALL_TARBALL_ELSEWHERE "\n  (on Debian 13 the first is libbullet3.24t64)")
    endif()
    set(BOUNCING_BALL_APPSTREAM_ID io.github.bouncing_ball.BouncingBall)
    set(BOUNCING_BALL_APPSTREAM_DEVELOPER io.github.bouncing_ball)

    install(TARGETS bouncing-ball RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES linux/bouncing-ball.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES linux/bouncing-ball.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)
    configure_file(linux/bouncing-ball.metainfo.xml
                   "${packaging}/${BOUNCING_BALL_APPSTREAM_ID}.metainfo.xml" @ONLY)
    install(FILES "${packaging}/${BOUNCING_BALL_APPSTREAM_ID}.metainfo.xml"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # Debian wants the manual page and the changelog compressed with gzip -9n (no name, no
    # time: the same bytes every build).
    find_program(GZIP gzip REQUIRED)
    configure_file(linux/bouncing-ball.1 "${packaging}/bouncing-ball.1" @ONLY)
    configure_file(linux/changelog "${packaging}/changelog" @ONLY)
    foreach(file bouncing-ball.1 changelog)
        add_custom_command(OUTPUT "${packaging}/${file}.gz"
            COMMAND "${GZIP}" -9n -c "${packaging}/${file}" > "${packaging}/${file}.gz"
            DEPENDS "${packaging}/${file}" VERBATIM)
    endforeach()
    add_custom_target(compressed_documents ALL
        DEPENDS "${packaging}/bouncing-ball.1.gz" "${packaging}/changelog.gz")
    install(FILES "${packaging}/bouncing-ball.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    configure_file(linux/copyright "${packaging}/copyright" @ONLY)
    configure_file(downloads/README-deb.txt "${packaging}/README.txt" @ONLY)
    # The tarball's README gives its commands by the unpacked path (nothing is on PATH or in
    # man's search path there): CPack puts it in place of the .deb's when it stages the
    # tarball (tarball-readme.cmake).
    configure_file(downloads/README-tarball.txt "${packaging}/tarball/README.txt" @ONLY)
    set(CPACK_BOUNCING_BALL_TARBALL_README "${packaging}/tarball/README.txt")
    set(CPACK_BOUNCING_BALL_README "${CMAKE_INSTALL_DOCDIR}/README.txt")
    install(FILES "${packaging}/README.txt" LICENSE THIRD-PARTY-NOTICES.txt
                  "${packaging}/copyright" "${packaging}/changelog.gz"
            DESTINATION ${CMAKE_INSTALL_DOCDIR})

    # (Not on Windows: the .exe is linked stripped, and MinGW's strip would write the time
    # into its header again.)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_GENERATOR "TGZ;DEB")
    set(CPACK_PACKAGE_FILE_NAME "${BOUNCING_BALL_TARBALL}")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_VERSION "${BOUNCING_BALL_DEB_VERSION}")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BOUNCING_BALL_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION science)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BOUNCING_BALL_PROJECT_URL}")
    # Debian's synopsis is a noun phrase without an article; the text under it is wrapped
    # at 80 columns.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time physics demonstration of a bouncing ball")
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "One window, a fixed camera, a floor and two boards tilted into a V, and a
ball dropped onto one board that bounces on under gravity. Bullet (single
precision) simulates the bodies; freeglut, GLU and fixed-function OpenGL draw
them.")
    # What the program links, with the versions of the release that builds it.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Desktops look the icon up through the hicolor theme's index.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS hicolor-icon-theme)
endif()
include(CPack)
