#pragma once
// The diagnostic trail: watcher_debug.log beside the first watcher.config.json found above the
// executable, echoed to stderr. Any thread may call; nothing is reported to the caller.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvex::platform {

// Once the file passes this size it becomes watcher_debug.log.1, replacing an older one, and
// the next line starts a new file: the log of a long session stays bounded at about twice this.
// Where that rename keeps failing, the file is emptied at twice this size and starts anew with a
// line that says why, so it stays bounded all the same.
inline constexpr std::uint64_t debug_log_limit = 16u << 20;

// Appends "[hh:mm:ss.mmm] message\n" to the log file and "[watcher] message\n" to stderr, with
// the text escaped as escape_controls does (control characters but tab, direction controls and
// other invisible format characters written as \u001b, \u202e and the like) in
// both, so each line of the file is one call's. Never throws; a file that cannot be opened or
// written only loses the file line. A link in place of the file is never followed: its lines
// go to stderr only, after one line that says so.
void debug_log(std::string_view message) noexcept;

// The same for several lines at once, in order, with one opening of the file and one write to
// stderr: what a long run of lines costs is then the bytes, not the system calls per line.
void debug_log_lines(std::span<const std::string> messages) noexcept;

// Where a line goes, given the executable's path: the folder of the executable and its five
// nearest ancestors are searched for watcher.config.json; otherwise the relative
// "watcher_debug.log".
std::filesystem::path debug_log_path(const std::optional<std::filesystem::path>& executable);

}  // namespace zorvex::platform
