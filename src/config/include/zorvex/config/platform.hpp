#pragma once
// Small wrappers over what the platform tells about the running process.

#include <filesystem>
#include <optional>

namespace zorvex::config {

// Absolute path of the running executable (/proc/self/exe on Linux), or nothing.
std::optional<std::filesystem::path> executable_path();

// The per-user settings folder: $APPDATA/zorvex-client where APPDATA is set; elsewhere than
// Windows $XDG_CONFIG_HOME/zorvex-client or ~/.config/zorvex-client; nothing when none is known.
std::optional<std::filesystem::path> per_user_dir();

}  // namespace zorvex::config
