# Installation extras and the Debian package. Included once, at the end of the top-level
# CMakeLists.txt, after every target is defined:
#
#     include(cmake/packaging.cmake)
#
# The program itself, its .desktop file and its icons are installed where their targets are
# defined; this adds the example settings, the README and the systemd user unit, then sets up
# CPack so that `cpack -G DEB` in the build folder makes zorvex-client_<version>_<arch>.deb.

include(GNUInstallDirs)

set(ZORVEX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# share/doc/zorvex-client: the example settings with a comment member for every key.
install(FILES ${ZORVEX_PACKAGING_DIR}/watcher.config.example.json ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The headless user unit. Its ExecStart and Documentation name the program and the README where
# this install puts them. The prefix is only known at install time (CPack installs under /usr),
# hence the code.
set(ZORVEX_UNIT_NAME zorvex-client-headless.service)
install(CODE "
    set(UNIT_TEMPLATE \"${ZORVEX_PACKAGING_DIR}/${ZORVEX_UNIT_NAME}.in\")
    set(UNIT_OUTPUT \"${CMAKE_CURRENT_BINARY_DIR}/packaging/${ZORVEX_UNIT_NAME}\")
    set(UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(UNIT_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
    include(\"${ZORVEX_PACKAGING_DIR}/configure_unit.cmake\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        FILES \"\${UNIT_OUTPUT}\")
")

# What Debian asks of every package: the copyright file with the licences of what the program
# carries compiled in, the changelog (compressed without a timestamp, so it is the same at every
# build), a manual page made from --help, and the metadata software centres read.
install(FILES ${ZORVEX_PACKAGING_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
find_program(ZORVEX_GZIP gzip REQUIRED)
find_program(ZORVEX_HELP2MAN help2man)
# Every date written into a file is this one: the last commit's, or SOURCE_DATE_EPOCH.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ZORVEX_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE ZORVEX_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET RESULT_VARIABLE git_status)
    if(NOT git_status EQUAL 0 OR ZORVEX_SOURCE_DATE_EPOCH STREQUAL "")
        set(ZORVEX_SOURCE_DATE_EPOCH 1797465600)  # the changelog's date
    endif()
endif()
set(ZORVEX_RELEASE_DIR ${PROJECT_BINARY_DIR}/release-files)
add_custom_command(OUTPUT ${ZORVEX_RELEASE_DIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORVEX_RELEASE_DIR}
    COMMAND ${ZORVEX_GZIP} -9nc ${ZORVEX_PACKAGING_DIR}/debian/changelog
        > ${ZORVEX_RELEASE_DIR}/changelog.gz
    DEPENDS ${ZORVEX_PACKAGING_DIR}/debian/changelog
    COMMENT "Compressing the Debian changelog")
set(release_files ${ZORVEX_RELEASE_DIR}/changelog.gz)
install(FILES ${ZORVEX_RELEASE_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(ZORVEX_HELP2MAN)
    # The manual page is --help and --version as the built program prints them, so the two
    # never drift apart.
    add_custom_command(OUTPUT ${ZORVEX_RELEASE_DIR}/zorvex-client.1.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORVEX_RELEASE_DIR}
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZORVEX_SOURCE_DATE_EPOCH} LC_ALL=C.UTF-8
            ${ZORVEX_HELP2MAN} --no-info --section=1 --source=Zorvex
            "--name=upload finished emulator races to a seasonal tournament"
            --include=${ZORVEX_PACKAGING_DIR}/linux/zorvex-client.h2m
            --output=${ZORVEX_RELEASE_DIR}/zorvex-client.1 $<TARGET_FILE:zorvex-client>
        COMMAND ${ZORVEX_GZIP} -9nf ${ZORVEX_RELEASE_DIR}/zorvex-client.1
        DEPENDS zorvex-client ${ZORVEX_PACKAGING_DIR}/linux/zorvex-client.h2m
        COMMENT "Writing the manual page from --help")
    list(APPEND release_files ${ZORVEX_RELEASE_DIR}/zorvex-client.1.gz)
    install(FILES ${ZORVEX_RELEASE_DIR}/zorvex-client.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(STATUS "help2man not found (apt install help2man): the package has no manual page")
endif()
add_custom_target(release_files ALL DEPENDS ${release_files})
if(ZORVEX_BUILD_SHELL)
    configure_file(${ZORVEX_PACKAGING_DIR}/linux/metainfo.xml.in
        ${ZORVEX_RELEASE_DIR}/${ZORVEX_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${ZORVEX_RELEASE_DIR}/${ZORVEX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvex-client)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zorvex")
set(CPACK_PACKAGE_CONTACT "Zorvex Client maintainers <client@zorvex.gg>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "uploads finished emulator races to a seasonal tournament")
# Debian wants the lines of the long description under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Zorvex Client watches the console emulator's log folder, reads the finished\n\
races out of the game's PlayReport entries and uploads each new race once to\n\
the tournament backend. A window shows the tournament's statistics website\n\
with a control panel, and a tray icon keeps the program running in the\n\
background; it can start at logon. A systemd user unit runs the watcher\n\
headless.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zorvex-client_0.2.0_amd64.deb
# A companion program for players, not a game itself.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZORVEX_WEBSITE_URL})
# The libraries the program links, by their Debian 12 names; ca-certificates because every
# backend request uses TLS. dpkg-shlibdeps, where present, adds the exact versions as well.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4, ca-certificates, libgtk-3-0, libwebkit2gtk-4.1-0, libayatana-appindicator3-1")
if(ZORVEX_CREDENTIAL_STORE STREQUAL posix)
    # The API key in the Secret Service.
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsecret-1-0")
endif()
# The panel's marks (🏁, ✅, ❌) are emoji: without a colour emoji font they show as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
# dpkg-shlibdeps, where present, adds the exact versions (packaging/debian/shlibdeps.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${ZORVEX_PACKAGING_DIR}/debian/shlibdeps.cmake)
set(CPACK_ZORVEX_SHLIBDEPS_DIR ${PROJECT_BINARY_DIR}/shlibdeps)
set(shlibdeps_files $<TARGET_FILE:zorvex-client>)
if(ZORVEX_BUILD_SHELL)
    list(APPEND shlibdeps_files $<TARGET_FILE:zorvex_desktop>)
endif()
set(CPACK_ZORVEX_SHLIBDEPS_LIST ${PROJECT_BINARY_DIR}/shlibdeps-files.cmake)
file(GENERATE OUTPUT ${CPACK_ZORVEX_SHLIBDEPS_LIST}
    CONTENT "set(CPACK_ZORVEX_SHLIBDEPS_FILES \"${shlibdeps_files}\")\n")

# Checksums and the bill of materials beside the package.
set(CPACK_POST_BUILD_SCRIPTS ${ZORVEX_PACKAGING_DIR}/release_sums.cmake)
set(CPACK_ZORVEX_SBOM_SCRIPT ${ZORVEX_PACKAGING_DIR}/sbom.py)
set(CPACK_ZORVEX_OUTPUT_DIR ${PROJECT_BINARY_DIR})
set(CPACK_ZORVEX_SOURCE_DATE_EPOCH ${ZORVEX_SOURCE_DATE_EPOCH})
set(CPACK_ZORVEX_SBOM_DEBS nlohmann-json3-dev rapidjson-dev)
if(ZORVEX_BUILD_SHELL)
    list(APPEND CPACK_ZORVEX_SBOM_DEBS libboost1.81-dev)
endif()

include(CPack)
