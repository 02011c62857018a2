#pragma once
// The settings form's data, free of any GUI: a draft read as hostile input, the same checks as
// --check as structured lines, the atomic per-user save, and the organiser's join file.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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

// The longest value a draft or a join file may give a setting (a long Windows path fits).
inline constexpr std::size_t kMaxSettingBytes = 4096;
// The largest join file read.
inline constexpr std::uint64_t kMaxJoinFileBytes = 64 * 1024;

// Reads a draft object (setting name -> string) as hostile input: each member's type and length,
// control characters, ids, the endpoint's form, the log folder as a whole path; leading and
// trailing blanks are dropped. Every setting but the key, the log folder (empty: found) and
// season_id (empty: "season-0") is required. Unknown members are refused. Every fault is named.
DraftRead read_draft(const nlohmann::json& draft);

// The host an endpoint names (lower case, without port), or nothing when it has none.
std::optional<std::string> endpoint_host(std::string_view endpoint);

// What the form shows:
// {values:{..every setting but the key..}, key_set, source:{path, per_user}|null, searched:[..],
//  folders:[{path, origin, exists, logs, races}], warnings:[..]}
// `key_in_file` tells that the key in use sits in the settings file; `store` whether a
// credential store answers here (a save then moves the key there); `save_path` the file a save
// writes (null when no per-user folder is known).
nlohmann::json settings_form_json();

// The checks --check runs, on a draft (a draft without a key is checked with the key in use):
// {ok, lines:[{passed, field, text, hint}]}. Nothing is written. Asks the backend: any thread
// but the UI's, while a backend::TransportScope is alive.
nlohmann::json check_draft(const SettingsDraft& draft);

// Writes the draft to the per-user settings file: empty = saved. Atomic (temporary file, flush,
// rename), readable by this user only, keeps the members it does not know. The key goes to the
// credential store when one answers; otherwise it stays in the file.
// A draft without a key keeps the key in use. Two saves at once never mix: the last rename wins.
struct SavedSettings {
    std::filesystem::path path;
    bool key_in_store = false;  // the key went to the credential store, not into the file
};
std::vector<FieldError> save_draft(const SettingsDraft& draft, SavedSettings* saved = nullptr);
// The same with the platform's parts given (tests, other front ends): the per-user folder and
// the credential store are the environment's.
std::vector<FieldError> save_draft(const SettingsDraft& draft, const config::ConfigEnvironment& env,
                                   SavedSettings* saved);

// An organiser's join file: the backend's settings (the key optional) and a tournament name to
// show. It never sets player_name or ryujinx_log_dir. `host` is the endpoint's host, to show.
struct JoinFile {
    SettingsDraft draft;
    std::optional<std::string> tournament_name;
    std::string host;
};

// Reads a join file, bounded and hostile; the error says what is wrong with it. Members named
// after the settings (appwrite_endpoint, appwrite_project, db_id, collection_id, tournament_id
// required; appwrite_api_key and season_id optional), tournament_name, and members whose name
// begins with "_" (comments, read over). A key with an http:// endpoint that is not this machine
// is refused: it would cross the network readable.
Result<JoinFile> read_join_file(const std::filesystem::path& file);
// The same for a join file's text (UTF-8, as a dropped file reaches the page), named `shown` in
// what it says.
Result<JoinFile> read_join_text(std::string_view text, const std::string& shown);

// The draft a join file and a player's name make together, keeping this machine's log folder
// from the settings in use. Errors as read_draft's.
DraftRead join_draft(const JoinFile& join, std::string_view player_name);

}  // namespace zorvex::control
