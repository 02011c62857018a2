# The installer under Wine: silent installs, an upgrade, the uninstaller. The target
# `installer` comes later, from cmake/packaging-windows.cmake, and only with makensis; without it
# there is nothing to test.
find_program(ZORVEX_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZORVEX_MAKENSIS)
    return()
endif()

# Stands in for the desktop program's tray window, which the installer and uninstaller close.
add_executable(tray_window_standin tray_window_standin.cpp)
target_link_libraries(tray_window_standin PRIVATE zorvex_warnings)
# The build makes the installer too, so the test finds it after any full build.
add_dependencies(tray_window_standin installer)

add_test(NAME windows_installer
    COMMAND ${ZORVEX_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/installer_test.py)
set_tests_properties(windows_installer PROPERTIES
    TIMEOUT 600
    LABELS windows
    RUN_SERIAL TRUE
    ENVIRONMENT "ZORVEX_WINE=${CMAKE_CROSSCOMPILING_EMULATOR};ZORVEX_INSTALLER=$<TARGET_PROPERTY:installer,ZORVEX_INSTALLER>;ZORVEX_TRAY_WINDOW_STANDIN_EXE=$<TARGET_FILE:tray_window_standin>;ZORVEX_TRAY_POKER_EXE=$<TARGET_FILE:tray_poker>;ZORVEX_WITH_WEBVIEW2=$<BOOL:${ZORVEX_HAS_WEBVIEW2}>")

# Signing with a throw-away certificate the test makes: the programs, the uninstaller and the
# installer, verified with osslsigncode, then installed and uninstalled under Wine.
find_program(ZORVEX_OSSLSIGNCODE osslsigncode NO_CMAKE_FIND_ROOT_PATH)
find_program(ZORVEX_OPENSSL openssl NO_CMAKE_FIND_ROOT_PATH)
if(ZORVEX_OSSLSIGNCODE AND ZORVEX_OPENSSL)
    add_test(NAME windows_signing
        COMMAND ${ZORVEX_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/signing_test.py)
    set_tests_properties(windows_signing PROPERTIES
        TIMEOUT 600
        LABELS windows
        RUN_SERIAL TRUE
        ENVIRONMENT "ZORVEX_WINE=${CMAKE_CROSSCOMPILING_EMULATOR};ZORVEX_MAKENSIS=${ZORVEX_MAKENSIS};ZORVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZORVEX_RELEASE_EXE=${PROJECT_BINARY_DIR}/release/zorvex-client.exe;ZORVEX_RELEASE_CONSOLE_EXE=${PROJECT_BINARY_DIR}/release/zorvex-client.com;ZORVEX_INSTALLER=$<TARGET_PROPERTY:installer,ZORVEX_INSTALLER>;ZORVEX_BUILD_DIR=${PROJECT_BINARY_DIR};ZORVEX_CMAKE=${CMAKE_COMMAND}")
else()
    message(STATUS "osslsigncode or openssl not found: no signing test (apt install osslsigncode)")
endif()
