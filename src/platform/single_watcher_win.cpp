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
#include "zorvex/platform/system.hpp"

namespace zorvex::platform::detail {
namespace {

HANDLE handle_of(const LockHandle& kept) noexcept {
    return reinterpret_cast<HANDLE>(kept.value);
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) noexcept {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// What stands at the lock's name when it is not a plain file; `taken` when it is one or nothing
// is there.
LockOutcome kind_of(DWORD attributes) noexcept {
    if (attributes == INVALID_FILE_ATTRIBUTES) return LockOutcome::taken;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return LockOutcome::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return LockOutcome::folder;
    return LockOutcome::taken;
}

}  // namespace

LockOutcome lock_for_process_life(const std::filesystem::path& file, LockHandle* kept) noexcept {
    const std::filesystem::path system = system_path(file);
    // A folder or a link at the name is told apart first: opening a folder only fails, and a
    // link is opened as itself, never followed.
    if (const LockOutcome there = kind_of(::GetFileAttributesW(system.c_str()));
        there != LockOutcome::taken) {
        return there;
    }
    const HANDLE h =
        ::CreateFileW(system.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            return LockOutcome::held;
        }
        const LockOutcome there = kind_of(::GetFileAttributesW(system.c_str()));
        return there != LockOutcome::taken ? there : LockOutcome::unusable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info)) {
        ::CloseHandle(h);
        return LockOutcome::not_regular;
    }
    if (const LockOutcome there = kind_of(info.dwFileAttributes); there != LockOutcome::taken) {
        ::CloseHandle(h);
        return there;
    }
    if (kept != nullptr) kept->value = reinterpret_cast<std::intptr_t>(h);
    return LockOutcome::taken;  // the handle stays open until the process ends
}

bool lock_still_named(const std::filesystem::path& file, const LockHandle& kept) noexcept {
    BY_HANDLE_FILE_INFORMATION held{};
    if (kept.value == -1 || !::GetFileInformationByHandle(handle_of(kept), &held)) return false;
    // Asking for attributes alone is not stopped by the lock's want of sharing.
    const HANDLE now = ::CreateFileW(
        system_path(file).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (now == INVALID_HANDLE_VALUE) {
        // Only a handle without sharing, which is ours, refuses even that much: the file is
        // still there. (Windows keeps a file that is open without sharing delete from being
        // deleted or renamed, so this is what is seen there.)
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    }
    BY_HANDLE_FILE_INFORMATION named{};
    const bool same = ::GetFileInformationByHandle(now, &named) &&
                      kind_of(named.dwFileAttributes) == LockOutcome::taken &&
                      same_file(named, held);
    ::CloseHandle(now);
    return same;
}

void drop_lock(LockHandle& kept) noexcept {
    if (kept.value != -1) ::CloseHandle(handle_of(kept));
    kept.value = -1;
}

}  // namespace zorvex::platform::detail
