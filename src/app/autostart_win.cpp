// Start at logon on Windows: the value "Zorvex Client" under the user's Run key, the one the
// installer's "start at logon" option writes, so either can undo the other. It starts the
// desktop program (the .exe, even when asked from the console's .com) with --hidden.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>

#include "autostart.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/wide_text.hpp"

namespace zorvex::cli {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunValue = L"Zorvex Client";
constexpr const char* kWhere =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run, value \"Zorvex Client\"";
// A command line longer than this is not one we wrote.
constexpr DWORD kMaxCommandBytes = 64 * 1024;

std::string error_text(LSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return code;
}

}  // namespace

Result<AutostartState> read_autostart() {
    AutostartState state;
    state.where = kWhere;
    DWORD bytes = 0;
    LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr,
                                    nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return state;
    if (status != ERROR_SUCCESS)
        return Error{"cannot read the Run key (" + error_text(status) + ")"};
    if (bytes > kMaxCommandBytes) return Error{"the Run value is too long to be ours"};
    std::wstring command(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(command.size() * sizeof(wchar_t));
    status = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr,
                            command.data(), &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return state;
    if (status != ERROR_SUCCESS)
        return Error{"cannot read the Run key (" + error_text(status) + ")"};
    command.resize(wcsnlen(command.c_str(), command.size()));
    state.on = true;
    state.command = platform::utf8_from_wide(command);
    return state;
}

Result<AutostartState> write_autostart(bool enable) {
    if (!enable) {
        const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return Error{"cannot change the Run key (" + error_text(status) + ")"};
        }
        return read_autostart();
    }
    const auto exe = platform::executable_path();
    if (!exe) return Error{"cannot find the program's own path"};
    // The console's twin would open a console window at every logon: the tray program starts.
    std::filesystem::path program = *exe;
    program.replace_extension(L".exe");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(program, ec)) {
        return Error{"the desktop program is not beside this one: " + platform::path_text(program)};
    }
    const std::wstring command =
        L"\"" + program.native() + L"\" " + platform::wide_from_utf8(kHiddenOption);
    const LSTATUS status =
        ::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, REG_SZ, command.c_str(),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        return Error{"cannot change the Run key (" + error_text(status) + ")"};
    }
    return read_autostart();
}

}  // namespace zorvex::cli
