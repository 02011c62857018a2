# The Windows edition's zip: the program, the example settings and a README for Windows, all in
# one folder. `cpack -G ZIP` in the build folder (or tools/build-windows.sh) makes
# zorvex-client-<version>-win64.zip.

set(ZORVEX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS zorvex-client RUNTIME DESTINATION .)
install(FILES ${ZORVEX_PACKAGING_DIR}/watcher.config.example.json DESTINATION .)
install(FILES ${ZORVEX_PACKAGING_DIR}/windows/README-windows.txt DESTINATION . RENAME README.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zorvex-client)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zorvex")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
# Everything at the top of a folder of the same name, as a user unpacks it.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

include(CPack)
