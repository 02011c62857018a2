# For a cross build: nlohmann-json, RapidJSON and Boost (Asio and Beast, header-only) from the
# build machine's /usr/include. Only these folders are linked into a folder of their own, so no other host header can reach
# the target compiler through the include path.
find_path(ZORVEX_HOST_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
    REQUIRED)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
    REQUIRED)
find_path(ZORVEX_HOST_BOOST_DIR boost/beast.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
    REQUIRED)
set(ZORVEX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ZORVEX_HOST_HEADERS})
foreach(dir IN ITEMS nlohmann rapidjson boost)
    if(dir STREQUAL nlohmann)
        set(source ${ZORVEX_HOST_NLOHMANN_DIR}/nlohmann)
    elseif(dir STREQUAL boost)
        set(source ${ZORVEX_HOST_BOOST_DIR}/boost)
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
add_library(boost_headers INTERFACE)
target_include_directories(boost_headers SYSTEM INTERFACE ${ZORVEX_HOST_HEADERS})
# Asio's Windows sockets need Windows 7 or later.
target_compile_definitions(boost_headers INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
