# Run by CPack once it has made the package (CPACK_POST_BUILD_SCRIPTS): writes the bill of
# materials of the package beside it, then SHA256SUMS for both, so whoever downloads them can
# check they are the ones published (`sha256sum -c SHA256SUMS`).
#
# CPack hands over CPACK_PACKAGE_FILES and every CPACK_ variable of the configuration; ours are
# CPACK_ZORVEX_SBOM_SCRIPT, CPACK_ZORVEX_SBOM_DEBS, CPACK_ZORVEX_SOURCE_DATE_EPOCH and
# CPACK_ZORVEX_OUTPUT_DIR, where the package ends up (CPACK_PACKAGE_FILES are still in CPack's
# staging folder, with the same bytes).
find_program(python NAMES python3 REQUIRED)
set(outputs "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(stem ${package} NAME_WLE)
    set(bom ${CPACK_ZORVEX_OUTPUT_DIR}/${stem}.cdx.json)
    set(deb_args "")
    foreach(deb IN LISTS CPACK_ZORVEX_SBOM_DEBS)
        list(APPEND deb_args --deb ${deb})
    endforeach()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CPACK_ZORVEX_SOURCE_DATE_EPOCH}
            ${python} ${CPACK_ZORVEX_SBOM_SCRIPT} --name ${CPACK_PACKAGE_NAME}
            --version ${CPACK_PACKAGE_VERSION} --output ${bom} --artefact ${package} ${deb_args}
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the bill of materials of ${package} could not be written")
    endif()
    list(APPEND outputs ${package} ${bom})
endforeach()
list(SORT outputs)
set(sums "")
foreach(file IN LISTS outputs)
    file(SHA256 ${file} hash)
    get_filename_component(name ${file} NAME)
    string(APPEND sums "${hash}  ${name}\n")
endforeach()
if(outputs)
    file(WRITE ${CPACK_ZORVEX_OUTPUT_DIR}/SHA256SUMS "${sums}")
    message(STATUS "CPack: - SHA256SUMS and the bill of materials in ${CPACK_ZORVEX_OUTPUT_DIR}")
endif()
