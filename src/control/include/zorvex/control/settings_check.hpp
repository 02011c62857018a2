#pragma once
// The checks behind --check and the form's "check": the settings, the log folder and the backend,
// as structured lines. Nothing is written anywhere, in the backend or on disk. The API key never
// appears in a line: wherever it would show, it is masked.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zorvex/config/watch_config.hpp"

namespace zorvex::control {

// One check's outcome. `field` names the setting to change ("" when none does); `hint` says what
// to do, empty for a line that passed. A warning passes: it tells of something that may keep
// races from being read (the emulator's switches, a folder it no longer writes to) without
// failing the check.
struct CheckLine {
    bool passed = false;
    std::string field;
    std::string text;
    std::string hint;
    bool warning = false;
    bool operator==(const CheckLine&) const = default;
};

// Receives each line as soon as it is known, so a slow backend shows which step waits.
using CheckOutput = std::function<void(const CheckLine&)>;

// A value that parsing accepts but no request can work with, named by its setting.
struct SettingProblem {
    std::string field;
    std::string text;
};
std::vector<SettingProblem> setting_problems(const config::WatchConfig& settings);

// The line for settings without a fault: "settings: all nine present and well formed (season_id
// S)", or, when ryujinx_log_dir is left to be found, "all present and well formed, ...".
std::string all_well_formed(const config::WatchConfig& settings);

// The settings reader's error, fit to be shown: the value it quotes for a wrong type (a number
// or a boolean where a string belongs) could be the key, so it is left out.
std::string settings_error_text(std::string error);

// Finds and reads the settings as the watcher would (nothing copied, nothing logged) and checks
// their values. The settings when they could be read, even with faulty values; nothing otherwise.
// A file without a key takes the one kept in the credential store for its backend.
std::optional<config::WatchConfig> check_settings_file(const config::ConfigEnvironment& env,
                                                       const CheckOutput& out);

// The log folder the watcher would scan (the one named, or the one found when none is): how many
// logs and finished races it holds now; then, as warnings, the emulator's switches and a folder
// it has not written to for a day while it runs.
void check_log_folder(const config::WatchConfig& settings, const CheckOutput& out);

// The backend, asked as the watcher would: the season lookup, then whether the key may create a
// race, without creating one where the database keeps a schema. A key too short to be hidden is
// not sent. Needs a backend::TransportScope alive; any thread. False when a line failed.
bool check_backend(const config::WatchConfig& settings, const CheckOutput& out);

}  // namespace zorvex::control
