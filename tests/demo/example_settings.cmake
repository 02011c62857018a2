# The packaged example settings load with the program's own reader, comment members and all:
# a copy of the program with the example beside it makes a dry run of a sample log.
# Inputs: CLIENT, EXAMPLE, LOG, WORK_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/xdg")
file(COPY "${CLIENT}" DESTINATION "${WORK_DIR}")
file(COPY_FILE "${EXAMPLE}" "${WORK_DIR}/watcher.config.json")
get_filename_component(name "${CLIENT}" NAME)
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=APPDATA "XDG_CONFIG_HOME=${WORK_DIR}/xdg"
            "${WORK_DIR}/${name}" --parse-log "${LOG}"
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the example settings did not load (status ${status}):\n${err}")
endif()
foreach(expected [["playerName":"YourName"]] [["seasonId":"season-0"]]
                 [["tournamentId":"your-tournament-id"]])
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the dry run lacks ${expected}:\n${out}")
    endif()
endforeach()
