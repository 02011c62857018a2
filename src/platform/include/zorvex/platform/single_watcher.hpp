#pragma once
// One watcher per user: two copies of the program watching the same logs would upload every race
// twice. The copy that watches holds a lock file in the per-user settings folder until its
// process ends; the system drops the lock with the process, so a copy that crashed or was killed
// never blocks the next start. Copies with different per-user folders do not meet. Any thread.

#include <filesystem>
#include <string>

#include "zorvex/platform/result.hpp"

namespace zorvex::platform {

// The refusal while another process holds the lock.
inline constexpr const char* kAnotherCopyWatching =
    "another copy of Zorvex Client is already watching for this user; quit it first (two "
    "copies would upload every race twice)";

// Takes the lock of `per_user_dir` (creating the folder when missing) and keeps it until the
// process ends; success again when this process holds it already. Fails with
// kAnotherCopyWatching while another process holds it, and with a sentence that names the path
// when a folder, a link or anything but a regular file stands at the lock's name. A lock that
// cannot be made at all (a folder that cannot be written) never stops a watcher, since the
// guard is there to prevent duplicates, not to add a failure.
Status claim_single_watcher(const std::filesystem::path& per_user_dir);

// The same for this user's per-user folder; success when there is none.
Status claim_single_watcher();

// For each scan of a watcher that claimed: makes sure that watcher.lock still names the file
// this process locked. When it was deleted, renamed or replaced, the lock is taken again on
// what is there now (and the debug log says so); when another process holds that, or a folder
// or a link stands there, the lock is let go and the error says that this copy stops watching.
// Success too when nothing was claimed here. Any thread; a few system calls.
Status keep_single_watcher(const std::filesystem::path& per_user_dir);
Status keep_single_watcher();

}  // namespace zorvex::platform
