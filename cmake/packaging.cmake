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

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvex-client)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zorvex")
set(CPACK_PACKAGE_CONTACT "Zorvex Client maintainers <client@zorvex.gg>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "uploads finished emulator races to a seasonal tournament")
set(CPACK_PACKAGE_DESCRIPTION
    "Zorvex Client watches the console emulator's log folder, reads the finished races out of\n\
the game's PlayReport entries and uploads each new race once to the tournament backend. A\n\
window shows the tournament's statistics website with a control panel, and a tray icon keeps\n\
the program running in the background. A systemd user unit runs the watcher headless.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zorvex-client_0.2.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZORVEX_WEBSITE_URL})
# The libraries the program links, by their Debian 12 names; ca-certificates because every
# backend request uses TLS. dpkg-shlibdeps, where present, adds the exact versions as well.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4, ca-certificates, libgtk-3-0, libwebkit2gtk-4.1-0, libayatana-appindicator3-1")
find_program(ZORVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZORVEX_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): the .deb lists its "
                   "dependencies without versions")
endif()

include(CPack)
