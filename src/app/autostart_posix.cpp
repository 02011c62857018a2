// Start at logon on Linux desktops: $XDG_CONFIG_HOME/autostart/zorvex-client.desktop, as the XDG
// autostart rules describe, starting this very program with --hidden.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "autostart.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "zorvex-client.desktop";
// An entry is a few hundred bytes; anything far larger is not one we wrote.
constexpr std::uint64_t kMaxEntryBytes = 64 * 1024;

// The folder the desktop reads at logon. A relative XDG_CONFIG_HOME is invalid and ignored, as
// the XDG base directory rules say.
Result<fs::path> autostart_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) {
        return fs::path(xdg) / "autostart";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0' && fs::path(home).is_absolute()) {
        return fs::path(home) / ".config" / "autostart";
    }
    return Error{"neither XDG_CONFIG_HOME nor HOME names a folder"};
}

// A value of a desktop entry: backslash, newline, tab and return are escaped.
std::string escape_value(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One argument of Exec: quoted when it holds a reserved character, with ", `, $ and \ escaped
// inside the quotes; a % is doubled, since Exec gives it a meaning of its own.
std::string exec_argument(std::string_view arg) {
    const bool plain = arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string_view::npos;
    std::string out;
    if (!plain) out += '"';
    for (const char c : arg) {
        if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (!plain) out += '"';
    return out;
}

// The value of `key` in the [Desktop Entry] group, or nothing.
std::optional<std::string> entry_value(std::string_view text, std::string_view key) {
    bool in_group = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with('[')) {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group || !line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (line.starts_with(' ')) line.remove_prefix(1);
        if (!line.starts_with('=')) continue;
        line.remove_prefix(1);
        while (line.starts_with(' ')) line.remove_prefix(1);
        return std::string(line);
    }
    return std::nullopt;
}

Result<AutostartState> state_of(const fs::path& entry) {
    AutostartState state;
    state.where = platform::path_text(entry);
    std::error_code ec;
    // Not there is off; anything else the read below reports.
    if (!fs::exists(fs::symlink_status(entry, ec))) return state;
    platform::ReadFailure failure{};
    const auto text = platform::read_utf8_file(entry, kMaxEntryBytes, &failure);
    if (!text) return Error{"cannot read " + state.where + ": " + platform::describe(failure)};
    // Hidden=true is how a user's entry switches an entry off; desktops that follow GNOME's
    // key honour it too.
    if (entry_value(*text, "Hidden") == "true") return state;
    if (entry_value(*text, "X-GNOME-Autostart-enabled") == "false") return state;
    state.on = true;
    state.command = entry_value(*text, "Exec").value_or("");
    return state;
}

}  // namespace

Result<AutostartState> read_autostart() {
    const auto folder = autostart_folder();
    if (!folder) return Error{folder.error()};
    return state_of(folder.value() / kEntryName);
}

Result<AutostartState> write_autostart(bool enable) {
    const auto folder = autostart_folder();
    if (!folder) return Error{folder.error()};
    const fs::path entry = folder.value() / kEntryName;
    std::error_code ec;
    if (!enable) {
        fs::remove(entry, ec);
        if (ec) return Error{"cannot remove " + platform::path_text(entry) + ": " + ec.message()};
        return state_of(entry);
    }
    const auto exe = platform::executable_path();
    if (!exe) return Error{"cannot find the program's own path"};
    const std::string program = exe->native();
    // A desktop entry is UTF-8 text, one key a line: a path it cannot hold is refused.
    if (!platform::is_valid_utf8(program) || program.find_first_of("\n\r") != std::string::npos) {
        return Error{"the program's path cannot be written in a desktop entry: " +
                     platform::path_text(*exe)};
    }
    const std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Zorvex Client\n"
        "Comment=Uploads your finished races to the tournament\n"
        "Icon=" ZORVEX_APP_ID
        "\n"
        // Once the program is gone, the entry starts nothing.
        "TryExec=" +
        escape_value(program) +
        "\n"
        "Exec=" +
        escape_value(exec_argument(program)) + " " + std::string(kHiddenOption) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    fs::create_directories(folder.value(), ec);
    if (ec)
        return Error{"cannot create " + platform::path_text(folder.value()) + ": " + ec.message()};
    // Written beside and renamed over, so a desktop reading at logon never sees half an entry.
    const fs::path temporary = entry.native() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            fs::remove(temporary, ec);
            return Error{"cannot write " + platform::path_text(temporary)};
        }
    }
    fs::rename(temporary, entry, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(temporary, ec);
        return Error{"cannot write " + platform::path_text(entry) + ": " + why};
    }
    return state_of(entry);
}

}  // namespace zorvex::cli
