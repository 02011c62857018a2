#pragma once
// Private to the config library: the system's side of the one-watcher lock, one file per
// platform.

#include <filesystem>

namespace zorvex::config::detail {

enum class LockOutcome {
    taken,     // this process now holds it, until it ends
    held,      // another process holds it
    unusable,  // no lock could be made here (no folder, no rights, not a regular file)
};

// Opens `file` (creating it) and locks it exclusively without waiting. A taken lock is never
// released: its handle stays open, out of reach of child processes, until the process ends.
LockOutcome lock_for_process_life(const std::filesystem::path& file) noexcept;

}  // namespace zorvex::config::detail
