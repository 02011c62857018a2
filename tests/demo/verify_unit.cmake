# Checks the systemd user unit with systemd-analyze verify, which needs neither a running
# systemd nor the installed program: the unit is checked as installed, except that ExecStart
# points at the program just built (verify insists that the executable exists).
# Inputs: SYSTEMD_ANALYZE, UNIT, CLIENT, WORK_DIR.
file(READ "${UNIT}" text)
set(exec_line "ExecStart=/usr/bin/zorvex-client --headless")
string(FIND "${text}" "\n${exec_line}\n" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${UNIT} lacks the line ${exec_line}")
endif()
foreach(line "Restart=on-failure" "WantedBy=default.target")
    string(FIND "${text}" "\n${line}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${UNIT} lacks the line ${line}")
    endif()
endforeach()
string(REPLACE "${exec_line}" "ExecStart=${CLIENT} --headless" text "${text}")
get_filename_component(name "${UNIT}" NAME)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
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
message(STATUS "${name}: systemd-analyze verify passed")
