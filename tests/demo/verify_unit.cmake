# Checks the systemd user unit: configured for several install places, it names the program and
# the README where each install puts them; configured as the Debian package installs it, it
# passes systemd-analyze verify, which needs neither a running systemd nor the installed program
# (only ExecStart is pointed at the program just built, since verify insists that it exists).
# Inputs: SYSTEMD_ANALYZE, TEMPLATE, CONFIGURE (packaging/configure_unit.cmake), CLIENT, WORK_DIR.
get_filename_component(name "${TEMPLATE}" NAME_WLE)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(expect_line text line what)
    string(FIND "${text}" "\n${line}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${what}: the unit lacks the line ${line}")
    endif()
endfunction()

# prefix | bin folder | doc folder | the program's path | the README's path
set(cases
    "/usr|bin|share/doc/zorvex-client|/usr/bin/zorvex-client|/usr/share/doc/zorvex-client/README.md"
    "/usr/local|bin|share/doc/zorvex-client|/usr/local/bin/zorvex-client|/usr/local/share/doc/zorvex-client/README.md"
    "/opt/zorvex|sbin|/srv/doc/zorvex|/opt/zorvex/sbin/zorvex-client|/srv/doc/zorvex/README.md")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 CMAKE_INSTALL_PREFIX)
    list(GET fields 1 UNIT_BINDIR)
    list(GET fields 2 UNIT_DOCDIR)
    list(GET fields 3 program)
    list(GET fields 4 readme)
    set(UNIT_TEMPLATE "${TEMPLATE}")
    set(UNIT_OUTPUT "${WORK_DIR}/configured.service")
    include("${CONFIGURE}")
    file(READ "${UNIT_OUTPUT}" text)
    set(what "prefix ${CMAKE_INSTALL_PREFIX}")
    expect_line("${text}" "ExecStart=${program} --headless" "${what}")
    expect_line("${text}" "Documentation=file:${readme}" "${what}")
    foreach(line "Restart=on-failure" "WantedBy=default.target")
        expect_line("${text}" "${line}" "${what}")
    endforeach()
    if(text MATCHES "@[A-Z_]+@")
        message(FATAL_ERROR "${what}: the unit keeps a placeholder:\n${text}")
    endif()
    if(text MATCHES "/usr/(bin|share)/" AND NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        message(FATAL_ERROR "${what}: the unit names a place of the package's install:\n${text}")
    endif()
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        set(package_text "${text}")
    endif()
endforeach()

string(REPLACE "ExecStart=/usr/bin/zorvex-client" "ExecStart=${CLIENT}" text "${package_text}")
file(WRITE "${WORK_DIR}/${name}" "${text}")
# As a user unit: the user manager's search paths and %h. It needs a runtime folder of its own.
file(MAKE_DIRECTORY "${WORK_DIR}/runtime")
file(CHMOD "${WORK_DIR}/runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "XDG_RUNTIME_DIR=${WORK_DIR}/runtime"
            "${SYSTEMD_ANALYZE}" --user verify "${WORK_DIR}/${name}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
# verify reports most mistakes (an unknown value, a misspelt key) as warnings with status 0;
# any line naming this unit counts as a failure, lines about the machine's own units do not.
string(FIND "${out}${err}" "${name}" mentioned)
if(NOT status EQUAL 0 OR NOT mentioned EQUAL -1)
    message(FATAL_ERROR "systemd-analyze verify failed (status ${status}):\n${out}${err}")
endif()
message(STATUS "${name}: configured for each prefix, and systemd-analyze verify passed")
