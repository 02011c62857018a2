/*
 * Works out where the emulator logs and whether its switches let the needed entries through. The
 * environment is turned into an ordered list of candidate folders, each carrying the Config.json
 * files that belong to it; the folder choice and the switch warnings both walk that same list, so
 * its order decides the result of both. Candidates come from running programs, then the remembered
 * one, then the per-user places. The remembered folder is kept in a small text file, replaced by
 * way of a second file and a rename.
 */
#include "zorvex/config/log_folders.hpp"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <system_error>

#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::config {
namespace {

namespace fs = std::filesystem;

// The Flatpak's id; inside its sandbox XDG_CONFIG_HOME is ~/.var/app/{id}/config.
constexpr const char* flatpak_id = "org.ryujinx.Ryujinx";
// A Config.json holds a few hundred switches; far past that it is not one.
constexpr std::uint64_t max_config_bytes = std::uint64_t{4} << 20;

// Any error, such as a missing path or denied access, counts as no folder and does not throw.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(platform::system_path(path), ec);
}

// The rules of one installed program: with a `portable` folder beside it, it keeps everything
// there; otherwise its logs go beside it on Windows, and its settings to the per-user folder.
void add_program_folders(std::vector<LogFolder>& folders, const fs::path& dir,
                         const std::string& where, const EmulatorEnvironment& env) {
    const fs::path portable = dir / "portable";
    const fs::path beside_config = dir / "Config.json";
    // Portable mode holds under both rule sets and adds one candidate only. The Config.json beside
    // the program is listed first, so it is the one read when both files are there.
    if (is_folder(portable)) {
        folders.push_back({portable / "Logs",
                           "portable, " + where,
                           false,
                           {beside_config, portable / "Config.json"}});
        return;
    }
    if (!env.windows_rules) return;  // elsewhere a program that is not portable logs per user
    std::vector<fs::path> configs{beside_config};
    if (env.app_data) configs.push_back(*env.app_data / "Ryujinx" / "Config.json");
    folders.push_back({dir / "Logs", where, false, std::move(configs)});
}

// The text comparison comes first because it also works for folders that do not exist, where
// equivalent reports an error. The second test catches two spellings of one existing folder, such
// as a link and its target.
bool same_folder(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(platform::system_path(a), platform::system_path(b), ec) && !ec;
}

// A switch's value when the file holds it as a boolean; a missing one is the emulator's
// default, which is on for both switches we read.
std::optional<bool> switch_value(const rapidjson::Document& doc, const char* name) {
    // FindMember needs an object, so callers must have checked IsObject first. A value of another
    // type, such as the string "false", is treated like a missing one.
    const auto member = doc.FindMember(name);
    if (member == doc.MemberEnd() || !member->value.IsBool()) return std::nullopt;
    return member->value.GetBool();
}

const fs::path remembered_name = "emulator_folder.txt";
constexpr std::uint64_t max_remembered_bytes = 64 * 1024;

}  // namespace

std::optional<fs::path> remembered_program_dir() {
    const auto folder = platform::per_user_dir();
    if (!folder) return std::nullopt;
    // The size limit and the checks below keep a damaged or foreign file from being taken as a
    // path: one control character, a line break included, rejects the whole text, and so does a
    // relative path.
    const auto text = platform::read_utf8_file(*folder / remembered_name, max_remembered_bytes);
    if (!text || text->empty()) return std::nullopt;
    for (std::size_t i = 0; i < text->size(); ++i) {
        if (platform::control_length(*text, i, platform::Controls::c0_and_del) != 0) {
            return std::nullopt;
        }
    }
    fs::path dir = platform::path_from_text(*text);
    if (!dir.is_absolute()) return std::nullopt;
    return dir;
}

bool remember_program_dir(const fs::path& dir) {
    const auto folder = platform::per_user_dir();
    // A relative path is refused here because remembered_program_dir would reject it when reading
    // it back.
    if (!folder || !dir.is_absolute()) return false;
    std::error_code ec;
    // An error here is not looked at: if the folder is still missing, creating the file below
    // fails and false is returned.
    fs::create_directories(platform::system_path(*folder), ec);
    const fs::path target = *folder / remembered_name;
    const fs::path fresh = *folder / (remembered_name.string() + ".new");
    // create_private_file refuses a name already in use, so a file left by an interrupted save
    // would otherwise block each later one.
    fs::remove(platform::system_path(fresh), ec);
    if (!platform::create_private_file(fresh, platform::path_text(dir))) return false;
    // A result that tests true means the rename failed; the new file is then removed so that
    // nothing half done stays behind.
    if (platform::rename_file(fresh, target)) {
        fs::remove(platform::system_path(fresh), ec);
        return false;
    }
    return true;
}

void remember_running_emulator(const EmulatorEnvironment& env) {
    if (env.running_program_dirs.empty()) return;
    const fs::path& running = env.running_program_dirs.front();
    // Skips the write when nothing changed. With nothing kept, the empty optional differs from any
    // path and the folder is saved.
    if (remembered_program_dir() == running) return;
    (void)remember_program_dir(running);
}

std::vector<LogFolder> emulator_log_folders(const EmulatorEnvironment& env) {
    std::vector<LogFolder> folders;
    const std::string exe = env.windows_rules ? "Ryujinx.exe" : "Ryujinx";
    for (const auto& dir : env.running_program_dirs) {
        add_program_folders(folders, dir, "beside the running " + exe, env);
    }
    if (env.picked_program_dir) {
        add_program_folders(folders, *env.picked_program_dir,
                            "beside the " + exe + " chosen or last seen running", env);
    }
    // Added even when a portable program was found above; being later in the list, it is chosen
    // only when no earlier folder exists.
    if (env.app_data) {
        const fs::path base = *env.app_data / "Ryujinx";
        folders.push_back({base / "Logs",
                           env.windows_rules ? "the emulator's folder in %APPDATA%"
                                             : "the emulator's configuration folder",
                           false,
                           {base / "Config.json"}});
    }
    if (!env.windows_rules && env.home) {
        const fs::path base = *env.home / ".var" / "app" / flatpak_id / "config" / "Ryujinx";
        folders.push_back(
            {base / "Logs", "the Flatpak's configuration", false, {base / "Config.json"}});
    }
    // One folder reached by two rules is proposed once, where it comes first.
    std::vector<LogFolder> unique;
    // Compares normalized text only, so "a/./Logs" and "a/Logs" merge, while a link and its target
    // remain two entries. The first one keeps its origin and config files. Existence is filled in
    // here; until this point each entry says false.
    for (auto& folder : folders) {
        const bool seen = std::any_of(unique.begin(), unique.end(), [&](const LogFolder& u) {
            return u.path.lexically_normal() == folder.path.lexically_normal();
        });
        if (seen) continue;
        folder.exists = is_folder(folder.path);
        unique.push_back(std::move(folder));
    }
    return unique;
}

// Gathers the environment anew on each call. Code that needs several answers about the same moment
// should fetch it once and pass it along.
std::vector<LogFolder> emulator_log_folders() {
    return emulator_log_folders(current_emulator_environment());
}

std::optional<LogFolder> found_log_folder(const EmulatorEnvironment& env) {
    for (auto& folder : emulator_log_folders(env)) {
        if (folder.exists) return folder;
    }
    return std::nullopt;
}
std::optional<LogFolder> found_log_folder() {
    return found_log_folder(current_emulator_environment());
}

Result<LogFolderChoice> log_folder_for(const WatchConfig& settings,
                                       const EmulatorEnvironment& env) {
    if (!settings.ryujinx_log_dir.empty()) {
        // A named folder is taken without checking that it exists, and the emulator's folders are
        // not consulted.
        return LogFolderChoice{platform::path_from_text(settings.ryujinx_log_dir), false, {}};
    }
    const auto folders = emulator_log_folders(env);
    std::string searched;
    for (const auto& folder : folders) {
        if (folder.exists) return LogFolderChoice{folder.path, true, folder.origin};
        // Collects the paths passed over for the error text; with two of them it reads "first,
        // second".
        searched += (searched.empty() ? "" : ", ") + platform::path_text(folder.path);
    }
    return Error{"ryujinx_log_dir is empty and no emulator log folder was found (searched: " +
                 (searched.empty() ? std::string("nowhere known on this system") : searched) + ")"};
}
Result<LogFolderChoice> log_folder_for(const WatchConfig& settings) {
    // A named folder needs nothing from the machine, so the look for a running emulator is skipped
    // and an empty environment passed.
    if (!settings.ryujinx_log_dir.empty()) return log_folder_for(settings, EmulatorEnvironment{});
    return log_folder_for(settings, current_emulator_environment());
}

std::string shown_log_folder(const LogFolderChoice& choice) {
    return platform::path_text(choice.path) + (choice.found ? " (found)" : "");
}

std::vector<std::string> switch_warnings_of(std::string_view config_text, const fs::path& file) {
    rapidjson::Document doc;
    // The emulator reads its file with comments and trailing commas allowed. Iterative: a file of
    // nested brackets must not run the stack out.
    constexpr unsigned flags = rapidjson::kParseCommentsFlag | rapidjson::kParseTrailingCommasFlag |
                               rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
    doc.Parse<flags>(config_text.data(), config_text.size());
    // Text that does not parse gives no warnings, the same result as switches that are right.
    if (doc.HasParseError() || !doc.IsObject()) return {};
    const std::string where = " in " + platform::path_text(file);
    std::vector<std::string> warnings;
    // The comparison is true only for an optional that holds false; an empty one, from a missing
    // or non-boolean member, does not equal false and gives no warning.
    if (switch_value(doc, "enable_file_log") == false) {
        warnings.push_back(
            "no log file is written: \"enable_file_log\" is false" + where +
            "; turn on Options > Settings > Logging > \"Enable Logging to File\" (or set it to "
            "true while the emulator is closed)");
    }
    if (switch_value(doc, "logging_enable_info") == false) {
        warnings.push_back(
            "races are left out of the log: \"logging_enable_info\" is false" + where +
            "; turn on Options > Settings > Logging > \"Enable Info Logs\" (or set it to true "
            "while the emulator is closed)");
    }
    const auto classes = doc.FindMember("logging_filtered_classes");
    // A missing or empty list filters nothing out. Otherwise the list names the classes that are
    // let through: one holding only "ServiceAm" gives the warning, and adding "ServicePrepo" to it
    // ends it. The name must match exactly, case included.
    if (classes != doc.MemberEnd() && classes->value.IsArray() && !classes->value.Empty()) {
        const auto& list = classes->value;
        const bool prepo = std::any_of(list.Begin(), list.End(), [](const rapidjson::Value& v) {
            return v.IsString() &&
                   std::string_view(v.GetString(), v.GetStringLength()) == "ServicePrepo";
        });
        if (!prepo) {
            warnings.push_back(
                "races are left out of the log: "
                "\"logging_filtered_classes\"" +
                where + " leaves out ServicePrepo; empty the list or add \"ServicePrepo\" to it");
        }
    }
    return warnings;
}

std::vector<std::string> emulator_switch_warnings(const EmulatorEnvironment& env,
                                                  const std::optional<fs::path>& log_folder) {
    const auto folders = emulator_log_folders(env);
    // Points into folders, which must therefore stay unchanged while it is used.
    const LogFolder* in_use = nullptr;
    if (log_folder) {
        for (const auto& folder : folders) {
            // A match counts even when the folder does not exist yet, since its Config.json can
            // already be read.
            if (same_folder(folder.path, *log_folder)) {
                in_use = &folder;
                break;
            }
        }
    }
    // Reached when no folder was given or the given one is not the emulator's; the first existing
    // folder then stands in, as in found_log_folder.
    if (!in_use) {
        for (const auto& folder : folders) {
            if (folder.exists) {
                in_use = &folder;
                break;
            }
        }
    }
    if (!in_use) return {};
    // The first file that can be read settles the answer, and later ones are not merged in. Only a
    // file that cannot be opened lets the loop go on to the next.
    for (const auto& file : in_use->config_files) {
        platform::ReadFailure failure;
        const auto text = platform::read_utf8_file(file, max_config_bytes, &failure);
        if (text) return switch_warnings_of(*text, file);
        // A file that is there but cannot be read is the one in use all the same: nothing known.
        if (failure.kind != platform::ReadFailure::Kind::cannot_open) return {};
    }
    return {};
}
std::vector<std::string> emulator_switch_warnings() {
    return emulator_switch_warnings(current_emulator_environment());
}

}  // namespace zorvex::config
