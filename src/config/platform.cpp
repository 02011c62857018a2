#include "zorvex/config/platform.hpp"

#include <cstdlib>
#include <system_error>

namespace zorvex::config {
namespace {

// An empty variable names no folder, so it counts as unset.
const char* env_value(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> per_user_dir() {
    if (const char* appdata = env_value("APPDATA")) {
        return std::filesystem::path(appdata) / "zorvex-client";
    }
#ifndef _WIN32
    if (const char* xdg = env_value("XDG_CONFIG_HOME")) {
        std::filesystem::path base(xdg);
        // The XDG rules say a relative value is invalid and must be ignored.
        if (base.is_absolute()) return base / "zorvex-client";
    }
    if (const char* home = env_value("HOME")) {
        return std::filesystem::path(home) / ".config" / "zorvex-client";
    }
#endif
    return std::nullopt;
}

}  // namespace zorvex::config
