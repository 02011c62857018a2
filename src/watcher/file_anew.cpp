/*
 * Writes the text to a sibling with ".new" appended, then renames it over the path, so the old
 * file stays untouched until the last step.
 */
#include "file_anew.hpp"

#include <system_error>

#include "zorvex/platform/system.hpp"

namespace zorvex::watcher::detail {

namespace fs = std::filesystem;

std::optional<std::string> write_anew(const fs::path& path, const std::string& text) {
    const fs::path temporary = fs::path(path).concat(".new");
    std::error_code ec;
    // Clears a leftover ".new"; a missing one sets no error, so ec can help explain a failed
    // creation.
    fs::remove(platform::system_path(temporary), ec);
    if (!platform::create_private_file(temporary, text)) {
        return platform::path_text(temporary.filename()) + " cannot be made" +
               (ec ? " (" + ec.message() + ")" : "");
    }
    const std::error_code renamed = platform::rename_file(temporary, path);
    if (!renamed) return std::nullopt;
    std::error_code left;
    fs::remove(platform::system_path(temporary), left);
    return "renaming " + platform::path_text(temporary.filename()) +
           " over it: " + renamed.message();
}

}  // namespace zorvex::watcher::detail
