# The PlayReport reader and the race document, checked against PCRE2 as an independent oracle.
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

zorvex_add_test(watcher_reader_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/play_report_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/race_document_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/pcre2_oracle.cpp
    LIBS zorvex_watcher PkgConfig::PCRE2)
