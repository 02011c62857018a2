#pragma once
// The emulator's log folder, found by the emulator's own rules when the settings name none, and
// the switches in its Config.json that decide whether it writes the entries we read.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zorvex/config/watch_config.hpp"
#include "zorvex/platform/result.hpp"

namespace zorvex::config {

// A place the emulator may write its logs to. `origin` says why it is proposed, in a few words
// shown as they are ("beside the running Ryujinx.exe", "the Flatpak's configuration", ...).
struct LogFolder {
    std::filesystem::path path;
    std::string origin;
    bool exists = false;  // a folder is there now
    // The Config.json files the emulator of this folder reads, in its order: the first one that
    // is there is the one in use.
    std::vector<std::filesystem::path> config_files;
};

// What the rules take from this machine; tests build their own, with temporary folders.
struct EmulatorEnvironment {
    // Folders holding a running emulator (Ryujinx.exe on Windows, Ryujinx elsewhere), as found.
    std::vector<std::filesystem::path> running_program_dirs;
    // The folder of the emulator program the player picked or a start last saw running.
    std::optional<std::filesystem::path> picked_program_dir;
    // Where the emulator keeps its data when not portable: %APPDATA% on Windows; elsewhere
    // $XDG_CONFIG_HOME when it is absolute, else ~/.config.
    std::optional<std::filesystem::path> app_data;
    std::optional<std::filesystem::path> home;  // for the Flatpak's folder (not on Windows)
    bool windows_rules = false;                 // which of the two rule sets applies
};

// This machine's facts: the environment and the running emulator. Any thread; bounded.
EmulatorEnvironment current_emulator_environment();

// The emulator's folder kept for the starts that find it not running (a start at logon): the
// one the player picked, or the one a start last saw running. Kept in the per-user settings
// folder as emulator_folder.txt; none when nothing is kept or the file is not a short text.
std::optional<std::filesystem::path> remembered_program_dir();
// Keeps `dir` as above, replacing what was kept; false when it could not be written.
bool remember_program_dir(const std::filesystem::path& dir);
// Keeps the first running emulator's folder of `env`, when one runs and it is not kept yet.
void remember_running_emulator(const EmulatorEnvironment& env);

// The folders the emulator may write to, in its own order, each said to exist or not.
std::vector<LogFolder> emulator_log_folders(const EmulatorEnvironment& env);
std::vector<LogFolder> emulator_log_folders();

// The first of those folders that exists, or none.
std::optional<LogFolder> found_log_folder(const EmulatorEnvironment& env);
std::optional<LogFolder> found_log_folder();

// The folder a run reads for `settings`: ryujinx_log_dir when it names one, else the folder
// found. The error says that neither is there and lists where the emulator was looked for.
struct LogFolderChoice {
    std::filesystem::path path;
    bool found = false;  // found by the emulator's rules rather than named by the settings
    std::string origin;  // for a found folder
};
Result<LogFolderChoice> log_folder_for(const WatchConfig& settings, const EmulatorEnvironment& env);
Result<LogFolderChoice> log_folder_for(const WatchConfig& settings);

// How a chosen folder is shown: its path, then " (found)" when the settings named none.
std::string shown_log_folder(const LogFolderChoice& choice);

// What to change in the emulator's Config.json so that it writes the entries we read; empty when
// the switches are right or the file cannot be found or read (nothing known is nothing said).
// The file is the one of `log_folder` when it is one of the emulator's folders, else the one of
// the folder found.
std::vector<std::string> emulator_switch_warnings(
    const EmulatorEnvironment& env,
    const std::optional<std::filesystem::path>& log_folder = std::nullopt);
std::vector<std::string> emulator_switch_warnings();

// A Config.json's text read for the switches; the warnings as above. `file` names it in them.
std::vector<std::string> switch_warnings_of(std::string_view config_text,
                                            const std::filesystem::path& file);

}  // namespace zorvex::config
