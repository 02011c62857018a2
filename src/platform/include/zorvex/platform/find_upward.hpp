#pragma once
// The climb from a folder towards the root that both the settings search and the debug log use.

#include <filesystem>
#include <optional>

namespace zorvex::platform {

// The first of `folders` folders, starting at `start` and climbing one parent at a time, in
// which `name` exists (as anything, a folder included); nothing when none does or the climb
// runs out of parents first. Never throws for file-system errors.
inline std::optional<std::filesystem::path> find_upward(std::filesystem::path start,
                                                        const std::filesystem::path& name,
                                                        int folders) {
    for (int i = 0; i < folders && !start.empty(); ++i) {
        std::error_code ec;
        auto candidate = start / name;
        if (std::filesystem::exists(candidate, ec)) return candidate;
        if (!start.has_parent_path()) break;
        auto parent = start.parent_path();
        if (parent == start) break;  // the root is its own parent
        start = std::move(parent);
    }
    return std::nullopt;
}

}  // namespace zorvex::platform
