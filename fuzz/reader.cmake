# PlayReport reader against the PCRE2 oracle: any valid UTF-8 text on which they disagree crashes.
# Run bounded, e.g.:  build-fuzz-reader/fuzz/reader_fuzz -max_total_time=30 \
#     -dict=build-fuzz-reader/fuzz/reader.dict NEW_CORPUS_DIR tests/fixtures/logs
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
zorvex_add_fuzzer(reader_fuzz
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/reader_fuzz.cpp
        ${PROJECT_SOURCE_DIR}/tests/watcher/pcre2_oracle.cpp
    LIBS zorvex_watcher PkgConfig::PCRE2)
target_include_directories(reader_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/watcher)
# The library itself must carry coverage feedback, or the fuzzer only sees its own file.
target_compile_options(zorvex_watcher PRIVATE -fsanitize=fuzzer-no-link,address,undefined)

# The tokens the scanner decides on: names, quotes, colons and multi-byte white space.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/reader.dict
"\"\\\"Mode\\\"\"\n\"\\\"FinishReason\\\"\"\n\"\\\"BeginTime\\\"\"\n\"\\\"EndTime\\\"\"\n\"\\\"RunTimeFrame\\\"\"\n"
"\"\\\"Course\\\"\"\n\"\\\"Rank\\\"\"\n\"\\\"RaceNo\\\"\"\n\"\\\"Points\\\"\"\n\"\\\"Rule\\\"\"\n"
"\"\\\"Wing\\\"\"\n\"PlayReport log:\"\n\"\\\"Local\\\"\"\n\"\\\"Offline\\\"\"\n\"\\\"Finish\\\"\"\n"
"\": \"\n\"\\\"\"\n\"\\xC2\\x85\"\n\"\\xC2\\xA0\"\n\"\\xE1\\x9A\\x80\"\n\"\\xE2\\x80\\x8A\"\n"
"\"\\xE2\\x80\\x8B\"\n\"\\xE2\\x80\\xA8\"\n\"\\xE2\\x80\\xAF\"\n\"\\xE2\\x81\\x9F\"\n\"\\xE3\\x80\\x80\"\n"
"\"\\x1C\"\n\"\\x0D\\x0A\"\n\"2147483648\"\n\"9223372036854775808\"\n\"20261214190530\"\n")
