#pragma once
// The settings form's data, free of any GUI: a draft read as hostile input, the same checks as
// --check as structured lines, the atomic per-user save, and the organiser's join file.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorvex/config/watch_config.hpp"
#include "zorvex/platform/result.hpp"

namespace zorvex::control {

// One refusal of a draft. `field` is a setting's name, or "" when the fault is the whole draft.
struct FieldError {
    std::string field;
    std::string message;
    bool operator==(const FieldError&) const = default;
};

// What the form or a join file sends: setting name -> text. The key is write-only: a draft
// without it keeps the key in use (`key_given` false, `values.appwrite_api_key` empty).
struct SettingsDraft {
    config::WatchConfig values;
    bool key_given = false;
};

using DraftRead = std::variant<SettingsDraft, std::vector<FieldError>>;

// Reads a draft object (setting name -> string) as hostile input: its size, each member's type
// and length, control characters, and the log folder as a path. Unknown members are refused.
DraftRead read_draft(const nlohmann::json& draft);

// What the form shows:
// {values:{..every setting but the key..}, key_set, source:{path, per_user}|null, searched:[..],
//  folders:[{path, origin, exists, logs, races}], warnings:[..]}
nlohmann::json settings_form_json();

// The checks --check runs, on a draft (a draft without a key is checked with the key in use):
// {ok, lines:[{passed, field, text, hint}]}. Nothing is written.
nlohmann::json check_draft(const SettingsDraft& draft);

// Writes the draft to the per-user settings file: empty = saved. Atomic (temporary file, flush,
// rename), readable by this user only, keeps the members it does not know. The key goes to the
// credential store when one answers; otherwise it stays in the file.
std::vector<FieldError> save_draft(const SettingsDraft& draft);

// An organiser's join file: the backend's settings (the key optional) and a tournament name to
// show. It never sets player_name or ryujinx_log_dir. `host` is the endpoint's host, to show.
struct JoinFile {
    SettingsDraft draft;
    std::optional<std::string> tournament_name;
    std::string host;
};

// Reads a join file, bounded and hostile; the error says what is wrong with it.
Result<JoinFile> read_join_file(const std::filesystem::path& file);

}  // namespace zorvex::control
