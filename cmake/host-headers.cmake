# For a cross build: nlohmann-json and RapidJSON from the build machine's /usr/include. Only
# these two folders are linked into a folder of their own, so no other host header can reach
# the target compiler through the include path.
find_path(ZORVEX_HOST_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
    REQUIRED)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
    REQUIRED)
set(ZORVEX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ZORVEX_HOST_HEADERS})
foreach(dir IN ITEMS nlohmann rapidjson)
    if(dir STREQUAL nlohmann)
        set(source ${ZORVEX_HOST_NLOHMANN_DIR}/nlohmann)
    else()
        set(source ${RAPIDJSON_INCLUDE_DIR}/rapidjson)
    endif()
    if(NOT EXISTS ${ZORVEX_HOST_HEADERS}/${dir})
        file(CREATE_LINK ${source} ${ZORVEX_HOST_HEADERS}/${dir} SYMBOLIC)
    endif()
endforeach()

add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${ZORVEX_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
add_library(rapidjson INTERFACE)
target_include_directories(rapidjson SYSTEM INTERFACE ${ZORVEX_HOST_HEADERS})
