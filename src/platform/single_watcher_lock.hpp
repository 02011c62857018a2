#pragma once
// Private to the platform library: the system's side of the one-watcher lock, one file per
// platform.

#include <cstdint>
#include <filesystem>

namespace zorvex::platform::detail {

enum class LockOutcome {
    taken,        // this process now holds it, until it ends or drops it
    held,         // another process holds it
    unusable,     // no lock could be made here (no folder, no rights)
    folder,       // the lock's name is a folder
    link,         // the lock's name is a symbolic link (a reparse point on Windows)
    not_regular,  // the lock's name is a FIFO, a device or the like
};

// The open file of a taken lock: a descriptor on POSIX systems, a HANDLE on Windows.
struct LockHandle {
    std::intptr_t value = -1;
};

// Opens `file` (creating it) and locks it exclusively without waiting; no link is followed. A
// taken lock stays held, its handle open and out of reach of child processes, until the process
// ends or drop_lock closes it; `kept` (may be null) receives the handle.
LockOutcome lock_for_process_life(const std::filesystem::path& file,
                                  LockHandle* kept = nullptr) noexcept;

// True while `file` is the very file that `kept` holds: false once it was deleted, renamed,
// or replaced by another file, a folder or a link.
bool lock_still_named(const std::filesystem::path& file, const LockHandle& kept) noexcept;

// Closes the handle, and with it the lock.
void drop_lock(LockHandle& kept) noexcept;

}  // namespace zorvex::platform::detail
