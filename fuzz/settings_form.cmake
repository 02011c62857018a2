# The settings form's hostile input (join files, drafts): any bytes must never crash it, and what
# it accepts must be settings the watcher can use.
zorvex_add_fuzzer(settings_form_fuzz
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_form_fuzz.cpp
    LIBS zorvex_control nlohmann_json::nlohmann_json)
target_compile_options(zorvex_control PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
