# Settings reader: arbitrary bytes must never crash it, and what it accepts must agree with an
# independent JSON reader and survive a write-and-read round trip.
zorvex_add_fuzzer(settings_fuzz
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_fuzz.cpp
    LIBS zorvex_config nlohmann_json::nlohmann_json)
# The library itself must carry coverage feedback, or the fuzzer only sees its own file.
target_compile_options(zorvex_config PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
