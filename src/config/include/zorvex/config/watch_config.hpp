#pragma once
// The watcher's nine settings, read from watcher.config.json.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvex/platform/credential_store.hpp"
#include "zorvex/platform/result.hpp"

namespace zorvex::config {

// A settings file holds nine short strings; anything larger is not one.
inline constexpr std::uint64_t kMaxSettingsBytes = 1u << 20;

struct WatchConfig {
    std::string appwrite_endpoint;
    std::string appwrite_project;
    std::string appwrite_api_key;  // a secret: never logged, shown or written anywhere
    std::string db_id;
    std::string collection_id;
    std::string ryujinx_log_dir;
    std::string player_name;
    std::string tournament_id;
    std::string season_id = "season-0";

    bool operator==(const WatchConfig&) const = default;
};

// Reads a settings text (an object, or an array of 8 or 9 strings). The error is
// "{problem} at line {line} column {column}": lines count from 1, the column counts characters
// and names the character where the problem shows (for a wrong token, its last character).
Result<WatchConfig> parse_watch_config(std::string_view text);

// The same for a file whose key may be kept in the credential store instead: an object without
// `appwrite_api_key` is taken (the key left empty), and `key_missing` receives the error the
// first form gives for it ("missing field `appwrite_api_key` at line ..."); otherwise it is left
// as it is.
Result<WatchConfig> parse_watch_config(std::string_view text,
                                       std::optional<std::string>* key_missing);

// The shortest API key taken: a shorter one could not be told from ordinary words in what a
// server answers, so it could not be masked there.
inline constexpr std::size_t kShortestApiKey = 4;

// Why `key` is refused for being too short, or nothing (an empty key is another fault).
std::optional<std::string> short_api_key(std::string_view key);

// What the loader takes from the platform; tests build their own.
struct ConfigEnvironment {
    std::optional<std::filesystem::path> per_user_dir;  // entry 1 and the copy's destination
    std::optional<std::filesystem::path> executable;    // the running executable's path
    // Opens the credential store that holds the key of a file without one; none when empty or
    // when it gives nullptr.
    std::function<std::unique_ptr<platform::CredentialStore>()> credential_store = nullptr;
};
ConfigEnvironment current_config_environment();

// The places searched, in order.
std::vector<std::filesystem::path> config_search_list(const ConfigEnvironment& env);

// What the search found: the first settings file of the list that is there, read or not.
struct FoundSettings {
    std::vector<std::filesystem::path> searched;  // the whole list, in order
    std::optional<std::filesystem::path> path;    // none when no entry leads to a file
    std::string bytes;       // the file as it is on disk, for the per-user copy
    std::string text;        // the same as UTF-8 (a byte-order mark dropped, UTF-16 converted)
    std::string unreadable;  // why `path` cannot be read ("not a regular file", a lock, ...);
                             // empty when it was read
};

// The loader's search and reader without its side effects (nothing copied, nothing logged), for
// the loader and for anything that must see the file the watcher would read. An entry that leads
// nowhere, or to a folder, is passed over; the first one that is there ends the search, read or
// not, so a file that cannot be read is named with the reason rather than hidden behind the next.
FoundSettings find_watch_config(const ConfigEnvironment& env);

// Finds, copies (once, never over an existing file) and reads the settings; any thread, no lock,
// so callers keep two loads apart. The error is "watcher.config.json not found. Searched: {list}"
// or "bad watcher.config.json at {path}: {error}". Writes "loaded config from: ..." and
// "copied config to: ..." to the debug log, never a setting's value.
Result<WatchConfig> load_watch_config(const ConfigEnvironment& env);
Result<WatchConfig> load_watch_config();

// What every front end watches with: first makes sure that no other copy of the program watches
// for this user (see single_watcher.hpp), then loads as load_watch_config() does. The error is
// that refusal or the loader's.
Result<WatchConfig> load_watch_config_for_watching();

}  // namespace zorvex::config
