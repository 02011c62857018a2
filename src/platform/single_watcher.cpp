#include "zorvex/platform/single_watcher.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "single_watcher_lock.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::platform {
namespace {

namespace fs = std::filesystem;

// The folders whose lock this process holds. A second lock of the same file from the same
// process would refuse this process itself (a POSIX flock belongs to one open file, a Windows
// handle without sharing to one handle), so each is taken once and remembered, with the handle
// that holds it.
struct HeldLock {
    fs::path folder;
    detail::LockHandle handle;
};

struct HeldLocks {
    std::mutex mutex;
    std::vector<HeldLock> held;
};

HeldLocks& held_locks() {
    static HeldLocks* locks =
        new HeldLocks;  // never destroyed: a lock lives as long as the process
    return *locks;
}

fs::path lock_file(const fs::path& per_user_dir) {
    return per_user_dir / "watcher.lock";
}

// The refusal for a lock's name taken by something that is not our file: left alone it would let
// a second copy watch unnoticed, so the watcher does not start until the user removes it.
std::optional<std::string> refusal(detail::LockOutcome outcome, const fs::path& file) {
    const char* what = nullptr;
    switch (outcome) {
        case detail::LockOutcome::folder:
            what = "a folder";
            break;
        case detail::LockOutcome::link:
            what = "a link";
            break;
        case detail::LockOutcome::not_regular:
            what = "not a regular file";
            break;
        default:
            return std::nullopt;
    }
    return "cannot lock " + path_text(file) + ": it is " + what +
           "; remove it, so that a second copy of the program can be noticed";
}

}  // namespace

Status claim_single_watcher(const fs::path& per_user_dir) {
    HeldLocks& locks = held_locks();
    std::lock_guard lock(locks.mutex);
    for (const auto& held : locks.held) {
        if (held.folder == per_user_dir) return success();
    }
    std::error_code ec;
    fs::create_directories(per_user_dir, ec);
    const fs::path file = lock_file(per_user_dir);
    detail::LockHandle handle;
    const auto outcome = detail::lock_for_process_life(file, &handle);
    switch (outcome) {
        case detail::LockOutcome::held:
            return Error{kAnotherCopyWatching};
        case detail::LockOutcome::unusable:
            debug_log("cannot lock " + path_text(file) +
                      ": a second copy of the program would not be noticed");
            return success();
        case detail::LockOutcome::taken:
            break;
        default:
            return Error{*refusal(outcome, file)};
    }
    try {
        locks.held.push_back({per_user_dir, handle});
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

Status keep_single_watcher(const fs::path& per_user_dir) {
    HeldLocks& locks = held_locks();
    std::lock_guard lock(locks.mutex);
    auto held = locks.held.begin();
    while (held != locks.held.end() && held->folder != per_user_dir) ++held;
    // A lock that could not be made at the claim is not asked for at every scan.
    if (held == locks.held.end()) return success();
    const fs::path file = lock_file(per_user_dir);
    if (detail::lock_still_named(file, held->handle)) return success();

    // Deleted, renamed or replaced: whoever starts next would lock the new file and watch too.
    std::error_code ec;
    fs::create_directories(per_user_dir, ec);
    detail::LockHandle handle;
    const auto outcome = detail::lock_for_process_life(file, &handle);
    if (outcome == detail::LockOutcome::taken) {
        detail::drop_lock(held->handle);
        held->handle = handle;
        debug_log(path_text(file) +
                  " was removed or replaced while this copy watched; locked again");
        return success();
    }
    if (outcome == detail::LockOutcome::unusable) {
        return success();  // nothing can be locked there, so nobody else can lock it either
    }
    // This copy no longer holds what a new start looks at: it lets go and stops, and a later
    // start claims anew.
    detail::drop_lock(held->handle);
    locks.held.erase(held);
    if (outcome == detail::LockOutcome::held) {
        return Error{path_text(file) +
                     " was replaced while this copy watched, and another copy of Zorvex Client "
                     "now holds it; this copy stops watching (two copies would upload every "
                     "race twice)"};
    }
    return Error{*refusal(outcome, file) + "; this copy stops watching"};
}

Status keep_single_watcher() {
    const auto folder = per_user_dir();
    if (!folder) return success();
    return keep_single_watcher(*folder);
}

}  // namespace zorvex::platform
