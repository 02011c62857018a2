# Writes a C++ source that holds the given files as byte arrays.
#   -DENTRIES="name=path|name=path..." -DOUTPUT=file.cpp -DWEBSITE_URL=https://...
# The page's frame source is filled in here, so the packaged page names the build's website.
string(REPLACE "|" ";" entries "${ENTRIES}")
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS entries)
    string(REGEX MATCH "^[^=]*" name "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
    if(name STREQUAL "index.html")
        file(READ "${path}" text)
        string(FIND "${text}" "__ZORVEX_WEBSITE_URL__" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${path} has no __ZORVEX_WEBSITE_URL__ token")
        endif()
        string(REPLACE "__ZORVEX_WEBSITE_URL__" "${WEBSITE_URL}" text "${text}")
        set(path "${out_dir}/index.filled.html")
        file(WRITE "${path}" "${text}")
    endif()
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # A trailing zero keeps empty files legal and text files usable as C strings.
    string(APPEND arrays "const unsigned char file${index}[] = {${bytes}0x00};\n")
    string(APPEND table "    {\"${name}\", file${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from the packaged files. Do not edit.
#include \"zorvex/shell/embedded.hpp\"

namespace zorvex::shell {
namespace {
${arrays}
const EmbeddedFile kFiles[] = {
${table}};
}  // namespace

std::span<const EmbeddedFile> embedded_files() { return kFiles; }

}  // namespace zorvex::shell
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
