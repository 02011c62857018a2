# Included by cpack before it makes the .deb (CPACK_PROJECT_CONFIG_FILE): adds to Depends the
# versioned library packages dpkg-shlibdeps finds for the program and its desktop module.
#
# CPack's own CPACK_DEBIAN_PACKAGE_SHLIBDEPS would do the same, but it also puts ldconfig calls
# into postinst and postrm for any shared object under /usr/lib, and the desktop module is a
# private one, in /usr/lib/zorvex-client, that no other program links: Debian forbids those calls.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_ZORVEX_SHLIBDEPS_LIST)
    return()
endif()
include(${CPACK_ZORVEX_SHLIBDEPS_LIST})  # CPACK_ZORVEX_SHLIBDEPS_FILES: the program and module
find_program(zorvex_dpkg_shlibdeps dpkg-shlibdeps)
if(NOT zorvex_dpkg_shlibdeps)
    message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): Depends without versions")
    return()
endif()
# dpkg-shlibdeps reads a source package's control file; an empty one serves.
set(work ${CPACK_ZORVEX_SHLIBDEPS_DIR})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/debian)
file(TOUCH ${work}/debian/control)
execute_process(COMMAND ${zorvex_dpkg_shlibdeps} -O ${CPACK_ZORVEX_SHLIBDEPS_FILES}
    WORKING_DIRECTORY ${work} OUTPUT_VARIABLE found ERROR_VARIABLE why RESULT_VARIABLE status)
if(status EQUAL 0 AND found MATCHES "shlibs:Depends=([^\n]*)")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
else()
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${why}")
endif()
