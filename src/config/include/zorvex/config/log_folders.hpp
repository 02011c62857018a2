#pragma once
// The emulator's log folder, found by the emulator's own rules when the settings name none, and
// the switches in its Config.json that decide whether it writes the entries we read.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvex::config {

// A place the emulator may write its logs to. `origin` says why it is proposed, in a few words
// the form and --check show as they are ("beside the running Ryujinx.exe", "XDG_CONFIG_HOME", ...).
struct LogFolder {
    std::filesystem::path path;
    std::string origin;
    bool exists = false;  // a folder is there now
};

// What the rules take from this machine; tests build their own, with temporary folders.
struct EmulatorEnvironment {
    // Folders holding a running Ryujinx.exe (Windows; empty elsewhere), in the order found.
    std::vector<std::filesystem::path> running_program_dirs;
    // The folder of a Ryujinx.exe the player picked, if any.
    std::optional<std::filesystem::path> picked_program_dir;
    std::optional<std::filesystem::path> app_data;         // Windows %APPDATA%
    std::optional<std::filesystem::path> xdg_config_home;  // Linux $XDG_CONFIG_HOME
    std::optional<std::filesystem::path> home;             // $HOME, for ~/.config and ~/.var
    bool windows_rules = false;                            // which of the two rule sets applies
};

// This machine's facts: the environment and, on Windows, the running emulator. Any thread.
EmulatorEnvironment current_emulator_environment();

// The folders the emulator may write to, in its own order, each said to exist or not.
std::vector<LogFolder> emulator_log_folders(const EmulatorEnvironment& env);
std::vector<LogFolder> emulator_log_folders();

// The first of those folders that exists, or none.
std::optional<LogFolder> found_log_folder(const EmulatorEnvironment& env);
std::optional<LogFolder> found_log_folder();

// What to change in the emulator's Config.json so that it writes the entries we read; empty when
// the switches are right or the file cannot be found or read (nothing known is nothing said).
std::vector<std::string> emulator_switch_warnings(const EmulatorEnvironment& env);
std::vector<std::string> emulator_switch_warnings();

}  // namespace zorvex::config
