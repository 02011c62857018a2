#include "zorvex/config/single_watcher.hpp"

#include <mutex>
#include <system_error>
#include <vector>

#include "single_watcher_lock.hpp"
#include "zorvex/config/debug_log.hpp"
#include "zorvex/config/platform.hpp"
#include "zorvex/config/watch_config.hpp"

namespace zorvex::config {
namespace {

namespace fs = std::filesystem;

// The folders whose lock this process holds. A second lock of the same file from the same
// process would refuse this process itself (a POSIX flock belongs to one open file, a Windows
// handle without sharing to one handle), so each is taken once and remembered.
struct HeldLocks {
    std::mutex mutex;
    std::vector<fs::path> folders;
};

HeldLocks& held_locks() {
    static HeldLocks* locks =
        new HeldLocks;  // never destroyed: a lock lives as long as the process
    return *locks;
}

}  // namespace

Status claim_single_watcher(const fs::path& per_user_dir) {
    HeldLocks& locks = held_locks();
    std::lock_guard lock(locks.mutex);
    for (const auto& folder : locks.folders) {
        if (folder == per_user_dir) return success();
    }
    std::error_code ec;
    fs::create_directories(per_user_dir, ec);
    switch (detail::lock_for_process_life(per_user_dir / "watcher.lock")) {
        case detail::LockOutcome::held:
            return Error{kAnotherCopyWatching};
        case detail::LockOutcome::unusable:
            debug_log("cannot lock " + path_text(per_user_dir / "watcher.lock") +
                      ": a second copy of the program would not be noticed");
            return success();
        case detail::LockOutcome::taken:
            break;
    }
    try {
        locks.folders.push_back(per_user_dir);
    } catch (...) {
        // The lock is held all the same; a later claim from this process would refuse itself,
        // which only costs a start that says another copy watches.
    }
    return success();
}

Status claim_single_watcher() {
    const auto folder = per_user_dir();
    if (!folder) return success();
    return claim_single_watcher(*folder);
}

Result<WatchConfig> load_watch_config_for_watching() {
    if (auto claimed = claim_single_watcher(); !claimed) return Error{claimed.error()};
    return load_watch_config();
}

}  // namespace zorvex::config
