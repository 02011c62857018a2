// The one-watcher lock on Windows: the lock file opened without any sharing. The system closes
// the handle when the process ends, however it ends; handles are not inherited by the programs
// it starts (the browser).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "single_watcher_lock.hpp"
#include "zorvex/config/platform.hpp"

namespace zorvex::config::detail {

LockOutcome lock_for_process_life(const std::filesystem::path& file) noexcept {
    const std::filesystem::path system = system_path(file);
    const HANDLE h = ::CreateFileW(system.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                   ? LockOutcome::held
                   : LockOutcome::unusable;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return LockOutcome::unusable;
    }
    return LockOutcome::taken;  // the handle stays open until the process ends
}

}  // namespace zorvex::config::detail
