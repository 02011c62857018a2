// The machine's facts for the emulator's rules on Windows: %APPDATA% and the running Ryujinx.exe.
#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "zorvex/config/log_folders.hpp"

namespace zorvex::config {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_processes = 32'768;
// Counts distinct folders, not processes: several instances started from one folder take one
// place.
constexpr std::size_t max_programs = 16;

// Asks for the size first, then reads. The first call counts the terminating zero and the second
// does not, so the value C:\A gives 5, then 4. A size of 0 (unset) or 1 (empty) both yield
// nullopt.
std::optional<fs::path> environment_folder(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed <= 1 || needed > 32'767) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(name, value.data(), needed);
    // The variable can change between the two calls; a value that no longer fits reports a size of
    // at least `needed`, and the buffer then holds nothing usable.
    if (n == 0 || n >= needed) return std::nullopt;
    value.resize(n);
    return fs::path(value);
}

// Compares ordinally and without regard to case, so the result does not depend on the user's
// locale.
bool same_name(const wchar_t* a, const wchar_t* b) {
    return ::CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Sole owner of a handle, closed on scope exit. Both null and INVALID_HANDLE_VALUE count as no
// handle, because OpenProcess fails with the first and CreateToolhelp32Snapshot with the second.
class Handle {
  public:
    explicit Handle(HANDLE h) noexcept : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    HANDLE get() const noexcept { return h_; }
    bool valid() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE h_;
};

// The folders of running Ryujinx.exe processes whose image this user may query.
std::vector<fs::path> running_emulator_dirs() {
    std::vector<fs::path> dirs;
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return dirs;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof(entry);
    std::size_t seen = 0;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more && seen < max_processes;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        ++seen;
        if (!same_name(entry.szExeFile, L"Ryujinx.exe")) continue;
        Handle process(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        // A process that has ended or denies access is skipped; the walk goes on.
        if (!process.valid()) continue;
        std::wstring image(32'768, L'\0');
        // Goes in as the buffer's capacity in characters and comes back as the path's length
        // without the terminator, hence the resize below.
        DWORD size = static_cast<DWORD>(image.size());
        if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) continue;
        image.resize(size);
        const fs::path dir = fs::path(image).parent_path();
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
        if (dirs.size() >= max_programs) break;
    }
    return dirs;
}

}  // namespace

EmulatorEnvironment current_emulator_environment() {
    EmulatorEnvironment env;
    // Set outside the try, so it holds even when a lookup below throws.
    env.windows_rules = true;
    try {
        env.running_program_dirs = running_emulator_dirs();
        env.app_data = environment_folder(L"APPDATA");
        env.picked_program_dir = remembered_program_dir();
    } catch (const std::exception&) {
        // Out of memory: what is known so far is kept.
    }
    return env;
}

}  // namespace zorvex::config
