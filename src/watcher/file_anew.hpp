#pragma once
// Private to the watcher library: a file of this user's replaced whole.

#include <filesystem>
#include <optional>
#include <string>

namespace zorvex::watcher::detail {

// Replaces the file at `path` with `text` through a file beside it, readable by this user only,
// so that a crash leaves either the old file or the new one whole. On failure, why, for the
// debug log.
std::optional<std::string> write_anew(const std::filesystem::path& path, const std::string& text);

}  // namespace zorvex::watcher::detail
