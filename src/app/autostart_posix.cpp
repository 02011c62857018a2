// Start at logon on Linux desktops: $XDG_CONFIG_HOME/autostart/zorvex-client.desktop, as the XDG
// autostart rules describe, starting this very program with --hidden.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// An entry as GLib's key file reader sees it (the reader GNOME's session and GIO use): lines end
// at LF, with one CR before it dropped; blanks before a line, around a key and before a value
// are skipped; a group named twice is one group; the last value of a key wins. A line that is
// neither a group, a key nor a comment makes the whole file unreadable.
struct KeyFile {
    std::string start_group;
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> groups;
};

bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool ascii_control(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
}

bool valid_group_name(std::string_view name) {
    return !name.empty() && std::ranges::none_of(name, [](char c) {
        return c == '[' || c == ']' || ascii_control(c);
    });
}

// A key, with a locale in brackets or not; no blank at either end.
bool valid_key_name(std::string_view key) {
    const std::size_t stop = key.find_first_of("=[]");
    const std::string_view name = key.substr(0, stop);
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
    if (stop == std::string_view::npos) return true;
    if (key[stop] != '[' || !key.ends_with(']')) return false;
    const std::string_view locale = key.substr(stop + 1, key.size() - stop - 2);
    return std::ranges::all_of(locale, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               static_cast<unsigned char>(c) >= 0x80 || c == '-' || c == '_' || c == '.' ||
               c == '@';
    });
}

Result<KeyFile> parse_key_file(std::string_view text) {
    KeyFile file;
    std::map<std::string, std::string, std::less<>>* group = nullptr;
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        while (!line.empty() && ascii_space(line.front())) line.remove_prefix(1);
        if (line.empty() || line.starts_with('#')) continue;
        const std::string where = "line " + std::to_string(number) + " ";
        if (line.starts_with('[')) {
            const std::size_t close = line.find(']');
            if (close != std::string_view::npos &&
                line.find_first_not_of(" \t", close + 1) == std::string_view::npos) {
                const std::string_view name = line.substr(1, close - 1);
                if (!valid_group_name(name)) return Error{where + "names a group wrongly"};
                if (file.start_group.empty()) file.start_group = name;
                group = &file.groups[std::string(name)];
                continue;
            }
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return Error{where + "is neither a group, a key nor a comment"};
        }
        if (group == nullptr) return Error{where + "holds a key before any group"};
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && ascii_space(key.back())) key.remove_suffix(1);
        if (!valid_key_name(key)) return Error{where + "names a key wrongly"};
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && ascii_space(value.front())) value.remove_prefix(1);
        if (group == &file.groups[file.start_group] && key == "Encoding") {
            std::string upper(value);
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (upper != "UTF-8") return Error{where + "names an encoding other than UTF-8"};
        }
        (*group)[std::string(key)] = std::string(value);
    }
    return file;
}

// The raw value of `key` in the [Desktop Entry] group, or nothing.
std::optional<std::string_view> raw_value(const KeyFile& file, std::string_view key) {
    const auto group = file.groups.find(std::string_view("Desktop Entry"));
    if (group == file.groups.end()) return std::nullopt;
    const auto found = group->second.find(key);
    if (found == group->second.end()) return std::nullopt;
    return found->second;
}

// A string value with its escapes read (\s \n \t \r \\); any other escape makes it unreadable,
// and GLib then reads the key as absent.
std::optional<std::string> string_value(const KeyFile& file, std::string_view key) {
    const auto raw = raw_value(file, key);
    if (!raw) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < raw->size(); ++i) {
        if ((*raw)[i] != '\\') {
            out += (*raw)[i];
            continue;
        }
        if (++i == raw->size()) return std::nullopt;
        switch ((*raw)[i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// A boolean as GLib reads one: "true" or "1", "false" or "0", blanks after it ignored; anything
// else is no boolean.
std::optional<bool> boolean_value(std::string_view raw) {
    while (!raw.empty() && ascii_space(raw.back())) raw.remove_suffix(1);
    if (raw == "true" || raw == "1") return true;
    if (raw == "false" || raw == "0") return false;
    return std::nullopt;
}

// The first argument of a command line split as a POSIX shell would, without expansions (GLib's
// g_shell_parse_argv): quotes, backslashes, and # starting a comment at the start of a word.
Result<std::string> first_argument(std::string_view command) {
    std::string token;
    bool started = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (started) return token;
            continue;
        }
        // A # after a space or a new line, or first, starts a comment that ends with the line.
        if (c == '#' && !started && (i == 0 || command[i - 1] == ' ' || command[i - 1] == '\n')) {
            const std::size_t end = command.find('\n', i);
            if (end == std::string_view::npos) break;
            i = end;
            continue;
        }
        started = true;
        if (c == '\\') {
            if (++i == command.size()) return Error{"it ends just after a \\"};
            if (command[i] != '\n') token += command[i];
        } else if (c == '\'') {
            const std::size_t close = command.find('\'', i + 1);
            if (close == std::string_view::npos) return Error{"a ' is never closed"};
            token += command.substr(i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= command.size()) return Error{"a \" is never closed"};
                if (command[i] == '"') break;
                if (command[i] == '\\' && i + 1 < command.size() &&
                    std::string_view("\"\\`$\n").find(command[i + 1]) != std::string_view::npos) {
                    token += command[++i];
                } else {
                    token += command[i];
                }
            }
        } else {
            token += c;
        }
    }
    if (!started) return Error{"it is empty"};
    return token;
}

bool executable_file(const std::string& path) {
    struct stat info {};
    return ::access(path.c_str(), X_OK) == 0 && ::stat(path.c_str(), &info) == 0 &&
           !S_ISDIR(info.st_mode);
}

// Where GLib finds a program: a name with a slash as it is, any other in PATH ("/bin:/usr/bin:."
// when PATH is unset).
bool findable_program(const std::string& program) {
    if (program.find('/') != std::string::npos) return executable_file(program);
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/bin:/usr/bin:.";
    while (true) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        if (executable_file((folder.empty() ? std::string(".") : std::string(folder)) + "/" +
                            program)) {
            return true;
        }
        if (colon == std::string_view::npos) return false;
        folders.remove_prefix(colon + 1);
    }
}

std::string shown(std::string_view key, std::string_view raw) {
    while (!raw.empty() && ascii_space(raw.back())) raw.remove_suffix(1);
    return std::string(key) + "=" + std::string(raw);
}

// What the desktop does with the entry `text` at logon, as GNOME's session reads it through
// GLib: the switches the user turns off first, then whether the entry can start anything.
void judge_entry(std::string_view text, AutostartState& state) {
    const auto file = parse_key_file(text);
    state.on = false;
    if (!file) {
        state.broken = true;
        state.why = "the desktop cannot read it: " + file.error();
        return;
    }
    if (file.value().start_group != "Desktop Entry") {
        state.broken = true;
        state.why = "it does not begin with the group [Desktop Entry]";
        return;
    }
    // A switch that is no boolean reads as false, which turns GNOME's key off.
    if (const auto enabled = raw_value(file.value(), "X-GNOME-Autostart-enabled");
        enabled && boolean_value(*enabled) != true) {
        state.why = "switched off by " + shown("X-GNOME-Autostart-enabled", *enabled);
        return;
    }
    if (const auto hidden = raw_value(file.value(), "Hidden");
        hidden && boolean_value(*hidden) == true) {
        state.why = "switched off by " + shown("Hidden", *hidden);
        return;
    }
    state.broken = true;
    if (string_value(file.value(), "Type") != "Application") {
        state.why = "its Type is not Application";
        return;
    }
    if (const auto try_exec = string_value(file.value(), "TryExec");
        try_exec && !try_exec->empty() && !findable_program(*try_exec)) {
        state.why = "TryExec names a program that is not there: " + *try_exec;
        return;
    }
    const auto exec = string_value(file.value(), "Exec");
    if (!exec || exec->empty()) {
        state.why = raw_value(file.value(), "Exec") ? "its Exec cannot be read" : "it has no Exec";
        return;
    }
    state.command = *raw_value(file.value(), "Exec");
    const auto program = first_argument(*exec);
    if (!program) {
        state.why = "its Exec cannot be split into arguments: " + program.error();
        return;
    }
    if (!findable_program(program.value())) {
        state.why = "Exec names a program that is not there: " + program.value();
        if (program.value().find('%') != std::string::npos) {
            state.why += " (the desktop looks it up before reading %% as %)";
        }
        return;
    }
    state.broken = false;
    state.on = true;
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
    judge_entry(*text, state);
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
    // A desktop entry is UTF-8 text, one key a line: a path it cannot hold is refused, and so
    // is one with a control character, which has no business in a file a desktop shows.
    if (!platform::is_valid_utf8(program) || std::ranges::any_of(program, ascii_control)) {
        return Error{"the program's path cannot be written in a desktop entry: " +
                     platform::path_text(*exe)};
    }
    // The rules write % as %%, but GLib looks the program up before reading %% back as %.
    if (program.find('%') != std::string::npos) {
        return Error{"the desktop cannot start a program whose path holds %: " +
                     platform::path_text(*exe) + " (move the program to a folder without %)"};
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
    // The entry is read back as the desktop will read it before it is written: a path that would
    // make it start something else, or nothing, is refused.
    AutostartState check;
    judge_entry(text, check);
    const auto written = parse_key_file(text);
    const auto exec = first_argument(written ? string_value(written.value(), "Exec").value_or("")
                                             : std::string());
    if (!check.on || !exec || exec.value() != program) {
        return Error{"the desktop would not start the program from this path: " +
                     platform::path_text(*exe) + (check.why.empty() ? "" : " (" + check.why + ")")};
    }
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
