# Writes the systemd user unit for one install prefix, from its template. Run at install time,
# when the prefix is known (CPack installs under its own), and by the unit's test.
#
# In: UNIT_TEMPLATE, UNIT_OUTPUT, CMAKE_INSTALL_PREFIX, and UNIT_BINDIR and UNIT_DOCDIR, each
# relative to the prefix unless absolute (as CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_DOCDIR are).
foreach(dir BINDIR DOCDIR)
    if(IS_ABSOLUTE "${UNIT_${dir}}")
        set(ZORVEX_UNIT_${dir} "${UNIT_${dir}}")
    else()
        set(ZORVEX_UNIT_${dir} "${CMAKE_INSTALL_PREFIX}/${UNIT_${dir}}")
    endif()
endforeach()
file(READ "${UNIT_TEMPLATE}" unit_text)
string(CONFIGURE "${unit_text}" unit_text @ONLY)
file(WRITE "${UNIT_OUTPUT}" "${unit_text}")
