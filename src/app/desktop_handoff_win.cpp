// The desktop program as zorvex-client.com sees it: the tray belongs to zorvex-client.exe, the
// GUI program beside it. Run from a console, the tray would end with the console (or with a
// Ctrl-C meant for something else), so the console program starts its twin and ends at once.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "desktop_loader.hpp"
#include "no_window_win.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/wide_text.hpp"

namespace zorvex {

namespace {

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

int run_desktop_module(int, char**, bool dev_server, bool automation, bool browser, bool hidden,
                       const std::string& join_file) {
    // The tray program would refuse it where nobody sees it; the console is here to be told.
    if (automation) {
        platform::write_stderr(kNoWindowRefusal);
        return 2;
    }
    const auto self = platform::executable_path();
    if (!self) {
        std::fputs("zorvex-client: cannot find the program's own path\n", stderr);
        return 1;
    }
    const std::wstring program = std::filesystem::path(*self).replace_extension(L".exe").native();
    std::wstring command_line = quoted(program);
    if (browser) command_line += L" --browser";
    if (dev_server) command_line += L" --dev";
    if (hidden) command_line += L" --hidden";
    if (!join_file.empty())
        command_line += L" --join " + quoted(platform::wide_from_utf8(join_file));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Its own process, without our console or handles: it outlives this console.
    if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                         DETACHED_PROCESS, nullptr, nullptr, &startup, &process) == FALSE) {
        std::fprintf(stderr, "zorvex-client: cannot start %s (error %lu)\n",
                     platform::path_text(program).c_str(), ::GetLastError());
        return 1;
    }
    // A second copy hands over to a running one by itself; either way this one is done.
    ::AllowSetForegroundWindow(process.dwProcessId);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return 0;
}

}  // namespace zorvex
