// log_holder.exe FILE: behaves as the emulator does with its log. It opens FILE for writing and
// lets others only read it (FILE_SHARE_READ), keeps it open, and appends what it is told.
//
// First line on stdout: "sharing enforced" when a second open that does not share writing is
// refused while the file is held, "sharing not enforced" otherwise. Then, for every line on
// stdin (bytes as hex digits), it appends those bytes in one write and answers "ok" or "error".
// End of input closes the file and ends the program.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool decode(const std::string& hex, std::string& out) {
    out.clear();
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_value(hex[i]);
        const int lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

void say(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) {
        std::fputs("usage: log_holder FILE\n", stderr);
        return 2;
    }
    const HANDLE file = ::CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "log_holder: cannot open (error %lu)\n", ::GetLastError());
        return 1;
    }
    ::SetFilePointer(file, 0, nullptr, FILE_END);

    // A reader that does not let others write must be refused now: otherwise the test would
    // prove nothing about sharing.
    const HANDLE probe = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool enforced =
        probe == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION;
    if (probe != INVALID_HANDLE_VALUE) ::CloseHandle(probe);
    say(enforced ? "sharing enforced" : "sharing not enforced");

    char line[1 << 16];
    std::string bytes;
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::string hex(line);
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
        DWORD written = 0;
        const bool ok =
            decode(hex, bytes) &&
            ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
        say(ok ? "ok" : "error");
    }
    ::CloseHandle(file);
    ::LocalFree(argv);
    return 0;
}
