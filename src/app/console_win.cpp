#include "console.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "zorvex/platform/system.hpp"
#include "zorvex/platform/wide_text.hpp"

namespace zorvex::cli {

namespace {

bool leads_somewhere(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void reopen(DWORD which, FILE* stream) {
    HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    // The program writes through the handle; the C runtime's stream is for the rest.
    ::SetStdHandle(which, console);
    FILE* ignored = nullptr;
    (void)::freopen_s(&ignored, "CONOUT$", "w", stream);
}

}  // namespace

void use_parent_console() noexcept {
    const bool out = leads_somewhere(STD_OUTPUT_HANDLE);
    const bool err = leads_somewhere(STD_ERROR_HANDLE);
    if (out && err) return;
    // A program started from Explorer has no parent console: then there is nothing to write to.
    if (::AttachConsole(ATTACH_PARENT_PROCESS) == FALSE) return;
    if (!out) reopen(STD_OUTPUT_HANDLE, stdout);
    if (!err) reopen(STD_ERROR_HANDLE, stderr);
}

void report_usage_error(const std::string& text) noexcept {
    use_parent_console();
    if (leads_somewhere(STD_ERROR_HANDLE)) {
        platform::write_stderr(text);
        return;
    }
    try {
        ::MessageBoxW(nullptr, platform::wide_from_utf8(text).c_str(), L"Zorvex Client",
                      MB_OK | MB_ICONERROR);
    } catch (...) {
        // Out of memory for the text: there is nothing left to show it with.
    }
}

}  // namespace zorvex::cli
