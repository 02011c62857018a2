# The Windows edition's zip: the program, the example settings and a README for Windows (and,
# with the window, WebView2Loader.dll and its licence), all in one folder. `cpack -G ZIP` in the build folder (or tools/build-windows.sh) makes
# zorvex-client-<version>-win64.zip.

set(ZORVEX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The programs as they are published: stripped, then signed when the publisher's certificate
# is given (packaging/windows/sign.sh reads it from the environment; without it they stay
# unsigned). The zip and the installer both take these copies: stripping after signing would
# break the signature.
set(ZORVEX_SIGN_SCRIPT ${ZORVEX_PACKAGING_DIR}/windows/sign.sh)
set(ZORVEX_RELEASE_EXE ${PROJECT_BINARY_DIR}/release/zorvex-client.exe)
set(ZORVEX_RELEASE_CONSOLE_EXE ${PROJECT_BINARY_DIR}/release/zorvex-client.com)
add_custom_command(OUTPUT ${ZORVEX_RELEASE_EXE} ${ZORVEX_RELEASE_CONSOLE_EXE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/release
    COMMAND ${CMAKE_STRIP} -o ${ZORVEX_RELEASE_EXE} $<TARGET_FILE:zorvex-client>
    COMMAND ${CMAKE_STRIP} -o ${ZORVEX_RELEASE_CONSOLE_EXE} $<TARGET_FILE:zorvex-client-console>
    COMMAND ${ZORVEX_SIGN_SCRIPT} ${ZORVEX_RELEASE_EXE} ${ZORVEX_RELEASE_CONSOLE_EXE}
    DEPENDS zorvex-client zorvex-client-console ${ZORVEX_SIGN_SCRIPT}
    COMMENT "Stripping (and signing, with a certificate) the published programs"
    VERBATIM)
# This target alone runs the command: every other user of the published programs depends on it,
# so that two targets never strip and sign the same files at once in a parallel build.
add_custom_target(release_programs ALL DEPENDS ${ZORVEX_RELEASE_EXE} ${ZORVEX_RELEASE_CONSOLE_EXE})
install(PROGRAMS ${ZORVEX_RELEASE_EXE} ${ZORVEX_RELEASE_CONSOLE_EXE} DESTINATION .)
install(FILES ${ZORVEX_PACKAGING_DIR}/watcher.config.example.json DESTINATION .)
install(FILES ${ZORVEX_PACKAGING_DIR}/windows/README-windows.txt DESTINATION . RENAME README.txt)
# The window's web view: its loader beside the program, with the SDK's licence.
if(ZORVEX_HAS_WEBVIEW2)
    install(FILES ${ZORVEX_WEBVIEW2_LOADER} DESTINATION .)
    install(FILES ${ZORVEX_WEBVIEW2_LICENSE} DESTINATION . RENAME WebView2-LICENSE.txt)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zorvex-client)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zorvex")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
# Everything at the top of a folder of the same name, as a user unpacks it.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Stripped already, and perhaps signed: stripping again would break the signature.
set(CPACK_STRIP_FILES OFF)

include(CPack)

# The installer: zorvex-client-<version>-setup.exe from packaging/windows/installer.nsi, a per-user
# install with a Start-menu shortcut and an uninstaller. `cmake --build build-windows --target
# installer` (tools/build-windows.sh does it after the zip). Without makensis (Debian's nsis
# package) there is no such target; the rest of the build doesn't need it.
find_program(ZORVEX_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH)
if(ZORVEX_MAKENSIS)
    set(ZORVEX_INSTALLER ${PROJECT_BINARY_DIR}/zorvex-client-${PROJECT_VERSION}-setup.exe)
    set(ZORVEX_INSTALLER_SCRIPT ${ZORVEX_PACKAGING_DIR}/windows/installer.nsi)
    # The installer ships the same stripped (and signed) programs as the zip.
    set(ZORVEX_INSTALLER_EXE ${ZORVEX_RELEASE_EXE})
    set(ZORVEX_INSTALLER_CONSOLE_EXE ${ZORVEX_RELEASE_CONSOLE_EXE})
    # With the window, its loader and the SDK's licence go in too.
    set(webview2_files "")
    set(webview2_copy "")
    set(webview2_define "")
    if(ZORVEX_HAS_WEBVIEW2)
        set(webview2_files ${ZORVEX_WEBVIEW2_LOADER} ${ZORVEX_WEBVIEW2_LICENSE})
        set(webview2_copy
            COMMAND ${CMAKE_COMMAND} -E copy ${ZORVEX_WEBVIEW2_LOADER}
                ${PROJECT_BINARY_DIR}/installer/WebView2Loader.dll
            COMMAND ${CMAKE_COMMAND} -E copy ${ZORVEX_WEBVIEW2_LICENSE}
                ${PROJECT_BINARY_DIR}/installer/WebView2-LICENSE.txt)
        set(webview2_define -DZORVEX_WEBVIEW2_DIR=${PROJECT_BINARY_DIR}/installer)
    endif()
    add_custom_command(OUTPUT ${ZORVEX_INSTALLER}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/installer
        ${webview2_copy}
        COMMAND ${ZORVEX_MAKENSIS} -V2 -NOCD
            -DZORVEX_VERSION=${PROJECT_VERSION}
            -DZORVEX_EXE=${ZORVEX_INSTALLER_EXE}
            -DZORVEX_CONSOLE_EXE=${ZORVEX_INSTALLER_CONSOLE_EXE}
            -DZORVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DZORVEX_OUTFILE=${ZORVEX_INSTALLER}
            -DZORVEX_SIGN=${ZORVEX_SIGN_SCRIPT}
            ${webview2_define}
            ${ZORVEX_INSTALLER_SCRIPT}
        DEPENDS ${ZORVEX_RELEASE_EXE} ${ZORVEX_RELEASE_CONSOLE_EXE} ${ZORVEX_INSTALLER_SCRIPT}
            ${ZORVEX_SIGN_SCRIPT}
            ${ZORVEX_PACKAGING_DIR}/watcher.config.example.json
            ${ZORVEX_PACKAGING_DIR}/windows/README-windows.txt ${webview2_files}
            ${PROJECT_SOURCE_DIR}/icons/icon.ico ${PROJECT_SOURCE_DIR}/icons/32x32.png
            ${PROJECT_SOURCE_DIR}/icons/128x128.png ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png
        COMMENT "Building the installer ${ZORVEX_INSTALLER}"
        VERBATIM)
    add_custom_target(installer DEPENDS ${ZORVEX_INSTALLER})
    # The programs are release_programs' to make: the file-level dependency above only orders
    # the installer after them, it must not run their command a second time.
    add_dependencies(installer release_programs)
    # For tests/windows/installer.cmake, which comes first.
    set_target_properties(installer PROPERTIES ZORVEX_INSTALLER ${ZORVEX_INSTALLER})
else()
    message(STATUS "makensis not found: no installer target (apt install nsis)")
endif()
