/*
 * Turns untrusted JSON into watcher settings, tries them out and saves them. Input from the
 * settings form or from an organiser's join file goes through one DraftReader, which trims, checks
 * and normalises the values and gathers every fault it finds rather than stopping at the first. A
 * draft without an API key stays that way until it is checked or saved; only then is a key looked
 * up, from the settings in use or from the credential store. A save reads its draft again, merges
 * it into the settings file in use, and puts the result in place by renaming a temporary file,
 * under a process-wide mutex.
 */
#include "zorvex/control/settings_form.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "zorvex/config/key_store.hpp"
#include "zorvex/config/log_folders.hpp"
#include "zorvex/control/settings_check.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/watcher/folder_survey.hpp"

namespace zorvex::control {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

constexpr std::string_view settings_name = "watcher.config.json";
// The one setting treated apart: it has its own size limit, is left out of the values the form
// shows, and may live in the credential store instead of the file.
constexpr std::string_view key_name = "appwrite_api_key";
constexpr std::string_view default_season = "season-0";
// A tournament's name is shown, not used: a line's worth.
constexpr std::size_t max_tournament_name_bytes = 200;
// A name quoted back from hostile input is cut to this.
constexpr std::size_t max_quoted_name_bytes = 64;

// Ties a JSON member name to the WatchConfig string it fills, so that reading, showing and saving
// can all loop over one table with `values.*s.member`.
struct Setting {
    std::string_view name;
    std::string config::WatchConfig::*member;
};
// The declared order, which a new file keeps.
constexpr std::array<Setting, 9> settings = {{
    {"appwrite_endpoint", &config::WatchConfig::appwrite_endpoint},
    {"appwrite_project", &config::WatchConfig::appwrite_project},
    {"appwrite_api_key", &config::WatchConfig::appwrite_api_key},
    {"db_id", &config::WatchConfig::db_id},
    {"collection_id", &config::WatchConfig::collection_id},
    {"ryujinx_log_dir", &config::WatchConfig::ryujinx_log_dir},
    {"player_name", &config::WatchConfig::player_name},
    {"tournament_id", &config::WatchConfig::tournament_id},
    {"season_id", &config::WatchConfig::season_id},
}};

// What a draft is read for: the form's whole draft, or an organiser's join file.
enum class Source { form, join };

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Asks at each byte offset, so a control sequence is found wherever it starts in the text.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (platform::control_length(text, i, platform::Controls::c0_del_and_c1) != 0) return true;
    }
    return false;
}

// A name from outside, fit to be quoted in a message.
std::string quoted_name(std::string_view name) {
    // The cut counts bytes and may split a multi-byte character; the lossy conversion repairs that
    // before the escape runs. The ellipsis depends on the original length: a 65-byte name shows
    // its first 64 bytes and then "…".
    std::string cut(name.substr(0, max_quoted_name_bytes));
    cut = platform::escape_controls(platform::to_utf8_lossy(cut));
    return "\"" + cut + (name.size() > max_quoted_name_bytes ? "…" : "") + "\"";
}

bool is_appwrite_id(std::string_view id) {
    if (id.empty() || id.size() > 255) return false;
    if (id[0] == '.' || id[0] == '-' || id[0] == '_') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        // The cast matters: isalnum is undefined for a negative char, which a byte of 0x80 or
        // above becomes where char is signed.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Expects the form endpoint_host returns: lower case, port removed, and the brackets of an IPv6
// address kept, which is why the literal is "[::1]" and not "::1".
bool is_loopback(std::string_view host) {
    return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// Why `endpoint` cannot be the backend's address, or nothing.
std::optional<std::string> endpoint_fault(std::string_view endpoint) {
    // Without "://" the find gives npos and the whole text is taken as the scheme; the next test
    // refuses that case before the scheme's length is used as an offset.
    const std::string scheme = lower(endpoint.substr(0, endpoint.find("://")));
    if (endpoint.find("://") == std::string_view::npos || (scheme != "https" && scheme != "http")) {
        return "give the address with https:// (such as https://cloud.example.com/v1)";
    }
    // Request paths are appended to it: a query or a fragment would swallow them.
    if (endpoint.find_first_of(" \\?#") != std::string_view::npos) {
        return "an address holds no space, backslash, ? or #";
    }
    const auto authority = endpoint.substr(
        scheme.size() + 3, endpoint.find('/', scheme.size() + 3) - (scheme.size() + 3));
    // "https://trusted.example@other.example" goes to other.example: refused, not shown.
    if (authority.find('@') != std::string_view::npos) return "an address holds no user name (@)";
    if (!endpoint_host(endpoint)) return "the address names no host";
    return std::nullopt;
}

// Reads one draft and collects its faults. An empty `errors` is the only sign of success: the
// values returned beside faults are partial, so callers must look at `errors` first. An empty
// field name marks a fault that belongs to no single setting.
struct DraftReader {
    Source source;
    std::vector<FieldError> errors;

    void fault(std::string_view field, std::string message) {
        errors.push_back({std::string(field), std::move(message)});
    }

    // The text of member `name`, or nothing when it is absent or refused.
    std::optional<std::string> text(const nlohmann::json& draft, std::string_view name,
                                    std::size_t max_bytes) {
        const auto it = draft.find(name);
        // A JSON null counts as absent, so it is no fault here; a required setting given as null
        // is reported later as empty.
        if (it == draft.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) {
            fault(name, std::string(name) + " must be text");
            return std::nullopt;
        }
        const std::string& raw = it->get_ref<const std::string&>();
        // The limit applies to the raw text, so blanks that trimming would remove still count. The
        // messages in this method name the member and at most its length, never its value, since
        // the value may be the key.
        if (raw.size() > max_bytes) {
            fault(name, std::string(name) + " is too long (" + std::to_string(raw.size()) +
                            " bytes, at most " + std::to_string(max_bytes) + ")");
            return std::nullopt;
        }
        if (!platform::is_valid_utf8(raw)) {
            fault(name, std::string(name) + " is not UTF-8 text");
            return std::nullopt;
        }
        // Trimming comes before the control check, so a newline pasted after a key or an address
        // is dropped instead of being refused.
        const std::string_view value = trimmed(raw);
        if (has_control(value)) {
            fault(name, std::string(name) + " holds a control character");
            return std::nullopt;
        }
        // What the escape for shown text rewrites (direction overrides, invisible spaces) would
        // make a name or an address read as another.
        if (platform::escape_controls(value) != value) {
            fault(name, std::string(name) + " holds an invisible formatting character");
            return std::nullopt;
        }
        return std::string(value);
    }

    // Works in a fixed order: member names, then each text, then required settings, then the shape
    // of addresses, ids and paths, and last the defaults. The later steps rely on `named` to skip
    // a setting that already has a fault.
    SettingsDraft read(const nlohmann::json& draft) {
        SettingsDraft out;
        if (!draft.is_object()) {
            fault("", "the settings must be a JSON object");
            return out;
        }
        for (const auto& item : draft.items()) {
            // A plain reference rather than a structured binding: clang before 16 cannot capture
            // one in a lambda.
            const std::string& name = item.key();
            const bool known = std::any_of(settings.begin(), settings.end(),
                                           [&](const Setting& s) { return s.name == name; });
            if (source == Source::join) {
                if (name == "player_name" || name == "ryujinx_log_dir") {
                    fault(name, "a join file never sets " + name + ": each player gives their own");
                    continue;
                }
                // Notes whose names start with "_" pass unremarked, and tournament_name is read
                // separately by read_join_text because it is no setting.
                if (name == "tournament_name" || name.starts_with("_")) continue;
            }
            if (!known) fault("", "unknown setting " + quoted_name(name));
        }
        for (const Setting& s : settings) {
            if (source == Source::join &&
                (s.name == "player_name" || s.name == "ryujinx_log_dir")) {
                continue;
            }
            const std::size_t max =
                s.name == key_name ? platform::kMaxSecretBytes : kMaxSettingBytes;
            // An absent or refused value leaves the member as WatchConfig initialises it.
            if (const auto value = text(draft, s.name, max)) out.values.*s.member = *value;
        }
        const config::WatchConfig& v = out.values;
        // Keeps one mistake from being reported twice: a db_id given as a number is already
        // faulted as not text, and must not be called empty as well.
        const auto named = [&](std::string_view field) {
            return std::any_of(errors.begin(), errors.end(),
                               [&](const FieldError& e) { return e.field == field; });
        };
        // The key, the log folder and the season are not required: a key may be found elsewhere, a
        // blank folder is accepted, and a blank season gets the default below.
        for (std::string_view required : {"appwrite_endpoint", "appwrite_project", "db_id",
                                          "collection_id", "player_name", "tournament_id"}) {
            if (source == Source::join && required == "player_name") continue;
            if (named(required)) continue;
            const auto it = std::find_if(settings.begin(), settings.end(),
                                         [&](const Setting& s) { return s.name == required; });
            // The iterator is used unchecked because every required name is also in the settings
            // table; a name added to this list must be added there too.
            if ((v.*(it->member)).empty()) fault(required, std::string(required) + " is empty");
        }
        if (!v.appwrite_endpoint.empty() && !named("appwrite_endpoint")) {
            if (auto why = endpoint_fault(v.appwrite_endpoint)) fault("appwrite_endpoint", *why);
        }
        // The endpoint is a base that request paths are appended to; its scheme is written as the
        // check and the transport expect it.
        std::string& endpoint = out.values.appwrite_endpoint;
        while (endpoint.ends_with('/')) endpoint.pop_back();
        if (const auto scheme = endpoint.find("://"); scheme != std::string::npos) {
            endpoint.replace(0, scheme, lower(endpoint.substr(0, scheme)));
        }
        for (std::string_view id : {"db_id", "collection_id"}) {
            const std::string& value = id == "db_id" ? v.db_id : v.collection_id;
            if (!value.empty() && !named(id) && !is_appwrite_id(value)) {
                fault(id, std::string(id) +
                              " is not an Appwrite id (1 to 255 of a-z A-Z 0-9 . - _, not "
                              "starting with . - _)");
            }
        }
        // A relative path would depend on the working directory of whichever process reads it, so
        // only an absolute one is taken.
        if (!v.ryujinx_log_dir.empty() && !named("ryujinx_log_dir") &&
            !platform::path_from_text(v.ryujinx_log_dir).is_absolute()) {
            fault("ryujinx_log_dir",
                  "give the whole path of the emulator's Logs folder, from the drive or the root");
        }
        if (out.values.season_id.empty()) out.values.season_id = std::string(default_season);
        // Sets the rule the other functions rely on: key_given is true only for a key that was
        // present and accepted. Otherwise the key member is cleared, so a draft never carries a
        // key that its flag denies.
        if (!v.appwrite_api_key.empty() && !named(key_name)) {
            if (auto refused = config::short_api_key(v.appwrite_api_key)) {
                fault(key_name, *refused);
            } else {
                out.key_given = true;
            }
        }
        if (!out.key_given) out.values.appwrite_api_key.clear();
        return out;
    }
};

// The settings file the watcher would read now, as found and parsed (nothing copied or logged).
struct InUse {
    config::FoundSettings found;
    std::optional<config::WatchConfig> settings;  // when it parses
    std::string error;                            // why it does not, when found
};

InUse settings_in_use(const config::ConfigEnvironment& env) {
    InUse in_use;
    in_use.found = config::find_watch_config(env);
    if (!in_use.found.path) return in_use;
    const std::string path = platform::path_text(*in_use.found.path);
    if (!in_use.found.unreadable.empty()) {
        in_use.error = path + " cannot be read: " + in_use.found.unreadable;
        return in_use;
    }
    // A file without a key is complete when the store keeps one (see key_in_use).
    std::optional<std::string> key_missing;
    auto parsed = config::parse_watch_config(in_use.found.text, &key_missing);
    if (parsed) {
        in_use.settings = std::move(parsed).value();
    } else {
        in_use.error =
            "bad watcher.config.json at " + path + ": " + settings_error_text(parsed.error());
    }
    return in_use;
}

// The key a draft without one works with: the key of the settings in use when the draft keeps
// their backend (server and project), else the one kept in the store for the draft's own. A key
// never follows a draft to another server: a join file or an edited endpoint must not carry the
// current key to a host it was not made for.
std::string key_in_use(const InUse& in_use, const config::WatchConfig& draft,
                       const config::ConfigEnvironment& env) {
    // Both sides must name the same backend. If they do but the file holds no key, the lookup goes
    // on to the store under that same target.
    const bool same_backend = in_use.settings && config::credential_target(*in_use.settings) ==
                                                     config::credential_target(draft);
    if (same_backend && !in_use.settings->appwrite_api_key.empty()) {
        return in_use.settings->appwrite_api_key;
    }
    // An unset callback and one that returns null both mean there is no store. A failed read is
    // treated like a missing key: the caller gets an empty string and cannot tell them apart.
    auto store = env.credential_store ? env.credential_store() : nullptr;
    if (!store) return {};
    auto kept = store->read(config::credential_target(draft));
    if (kept && kept.value()) return *kept.value();
    return {};
}

nlohmann::json path_list(const std::vector<fs::path>& paths) {
    auto list = nlohmann::json::array();
    for (const auto& p : paths) list.push_back(platform::path_text(p));
    return list;
}

// Where a save leaves its file while it is written: a name of its own, beside the settings.
constexpr std::string_view saving_suffix = ".saving";

// Builds the settings name, a dot, 16 hex digits from 8 random bytes, and the suffix; a byte 0xA7
// adds "a" and then "7". Staying in the settings folder keeps the later rename within one
// directory. Gives nothing when no random bytes are to be had.
std::optional<fs::path> saving_path(const fs::path& folder) {
    std::array<unsigned char, 8> random{};
    if (!platform::random_bytes(random)) return std::nullopt;
    std::string name = std::string(settings_name) + ".";
    constexpr char digits[] = "0123456789abcdef";
    for (unsigned char b : random) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return folder / (name + std::string(saving_suffix));
}

// What a save killed half-way left: it may hold the key, so it does not stay.
void remove_leftovers(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : platform::list_folder(folder, ec)) {
        // As text, never in the system's code page: a name it cannot show must not throw.
        const std::string name = platform::path_text(entry.filename());
        if (name.starts_with(std::string(settings_name) + ".") && name.ends_with(saving_suffix) &&
            !platform::is_link(entry)) {
            std::error_code ignored;
            fs::remove(platform::system_path(entry), ignored);
        }
    }
}

// Saves apart within this process; across processes the last rename wins.
std::mutex save_mutex;

}  // namespace

std::optional<std::string> endpoint_host(std::string_view endpoint) {
    const auto scheme_end = endpoint.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = endpoint.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest;
    // An IPv6 address contains colons, so cutting at the first one would leave only "[" and its
    // first group; the closing bracket ends the host instead, and a port after it is dropped.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty() || has_control(host)) return std::nullopt;
    return lower(host);
}

// Any fault wins over the values, so a caller gets either a complete draft or the list of faults,
// never a partial draft.
DraftRead read_draft(const nlohmann::json& draft) {
    DraftReader reader{Source::form, {}};
    SettingsDraft out = reader.read(draft);
    if (!reader.errors.empty()) return std::move(reader.errors);
    return out;
}

nlohmann::json settings_form_json() {
    const config::ConfigEnvironment env = config::current_config_environment();
    const InUse in_use = settings_in_use(env);
    nlohmann::json form;
    // With no file, or one that does not parse, the form is still built from a default
    // WatchConfig; a parse or read error shows up among the warnings.
    config::WatchConfig values = in_use.settings.value_or(config::WatchConfig{});
    const bool key_in_file = !values.appwrite_api_key.empty();
    const bool key_set = !key_in_use(in_use, values, env).empty();
    auto shown = nlohmann::json::object();
    for (const Setting& s : settings) {
        // The key stays out of the shown values; the page learns about it through key_set (one can
        // be found) and key_in_file (the file itself holds it).
        if (s.name != key_name) shown[std::string(s.name)] = values.*s.member;
    }
    form["values"] = std::move(shown);
    form["key_set"] = key_set;
    form["key_in_file"] = key_in_file;
    // Opened once more rather than kept: a store may answer now and not later.
    form["store"] = env.credential_store && env.credential_store() != nullptr;
    // This is where save_draft writes. The per_user flag below tells whether the file in use is
    // that same one, or whether a save would write to a different place.
    const auto per_user = env.per_user_dir
                              ? std::optional<fs::path>(*env.per_user_dir / settings_name)
                              : std::nullopt;
    if (in_use.found.path) {
        form["source"] = {{"path", platform::path_text(*in_use.found.path)},
                          {"per_user", per_user && *in_use.found.path == *per_user}};
    } else {
        form["source"] = nullptr;
    }
    form["save_path"] = per_user ? nlohmann::json(platform::path_text(*per_user)) : nullptr;
    form["searched"] = path_list(in_use.found.searched);
    auto folders = nlohmann::json::array();
    const auto add_folder = [&](const fs::path& path, const std::string& origin, bool exists) {
        nlohmann::json folder{{"path", platform::path_text(path)},
                              {"origin", origin},
                              {"exists", exists},
                              {"logs", 0},
                              {"races", 0},
                              {"capped", false}};
        // Only an existing folder is surveyed; a missing one is still listed, with its counts at
        // zero.
        if (exists) {
            const auto survey = watcher::survey_log_folder(path);
            folder["logs"] = survey.logs;
            folder["races"] = survey.races;
            folder["capped"] = survey.capped;
        }
        folders.push_back(std::move(folder));
    };
    // The folder from the settings goes in first, so if the emulator search finds the same path it
    // is skipped and the entry keeps the origin "settings". Paths are compared as text.
    std::set<std::string> listed;
    if (!values.ryujinx_log_dir.empty()) {
        const fs::path set = platform::path_from_text(values.ryujinx_log_dir);
        std::error_code ec;
        add_folder(set, "settings", fs::is_directory(platform::system_path(set), ec));
        listed.insert(platform::path_text(set));
    }
    for (const auto& folder : config::emulator_log_folders()) {
        if (!listed.insert(platform::path_text(folder.path)).second) continue;
        add_folder(folder.path, folder.origin, folder.exists);
    }
    form["folders"] = std::move(folders);
    auto warnings = nlohmann::json::array();
    if (!in_use.error.empty()) warnings.push_back(in_use.error);
    for (auto& warning : config::emulator_switch_warnings()) warnings.push_back(std::move(warning));
    form["warnings"] = std::move(warnings);
    return form;
}

// Works on a copy, so a key looked up for the check does not end up in the caller's draft.
nlohmann::json check_draft(const SettingsDraft& draft) {
    config::WatchConfig cfg = draft.values;
    if (!draft.key_given) {
        const config::ConfigEnvironment env = config::current_config_environment();
        cfg.appwrite_api_key = key_in_use(settings_in_use(env), cfg, env);
    }
    auto lines = nlohmann::json::array();
    bool ok = true;
    // Every result passes through this callback, which records the line and lets `ok` turn false
    // but never back to true. It holds references to `ok` and `lines`, so the answer is built only
    // after the last check has run.
    const CheckOutput out = [&](const CheckLine& line) {
        ok = ok && line.passed;
        lines.push_back({{"passed", line.passed},
                         {"field", line.field},
                         {"text", line.text},
                         {"hint", line.hint},
                         {"warning", line.warning}});
    };
    const auto problems = setting_problems(cfg);
    for (const auto& problem : problems) {
        out({false, problem.field, "settings: " + problem.text, "fix this value"});
    }
    if (problems.empty()) out({true, "", all_well_formed(cfg), ""});
    const auto host = endpoint_host(cfg.appwrite_endpoint);
    if (lower(cfg.appwrite_endpoint).starts_with("http://") && host && !is_loopback(*host)) {
        out({false, "appwrite_endpoint",
             "settings: appwrite_endpoint is http://, so the key would cross the network readable",
             "use the https:// address of the server"});
    }
    check_log_folder(cfg, out);
    (void)check_backend(cfg, out);
    return {{"ok", ok}, {"lines", std::move(lines)}};
}

std::vector<FieldError> save_draft(const SettingsDraft& draft, SavedSettings* saved) {
    return save_draft(draft, config::current_config_environment(), saved);
}

// An empty result means the settings were saved. `saved` may be null, and is filled only on
// success.
std::vector<FieldError> save_draft(const SettingsDraft& draft, const config::ConfigEnvironment& env,
                                   SavedSettings* saved) {
    // A draft built by hand passes the same gate as one read from the page.
    nlohmann::json as_json = nlohmann::json::object();
    for (const Setting& s : settings) {
        // Without key_given the key is left out, so a value left in the member by hand is not
        // taken for a new key.
        if (s.name != key_name || draft.key_given) {
            as_json[std::string(s.name)] = draft.values.*s.member;
        }
    }
    auto reread = read_draft(as_json);
    if (auto* errors = std::get_if<std::vector<FieldError>>(&reread)) return std::move(*errors);
    // From here on the reread values are used, not the caller's, because they are trimmed and have
    // their endpoint and season normalised.
    config::WatchConfig values = std::get<SettingsDraft>(reread).values;
    if (!env.per_user_dir) return {{"", "no per-user settings folder is known on this system"}};

    // Taken before the current file is read, so that reading, merging and renaming form one step
    // for other saves in this process.
    std::lock_guard lock(save_mutex);
    const fs::path folder = *env.per_user_dir;
    const fs::path target = folder / settings_name;
    const InUse in_use = settings_in_use(env);
    // Only an unreadable file at the target stops the save, since replacing it would lose content
    // that could not be merged. An unreadable file elsewhere is simply not merged.
    if (in_use.found.path && *in_use.found.path == target && !in_use.found.unreadable.empty()) {
        return {{"", in_use.error + ": remove it first"}};
    }
    const std::string key =
        draft.key_given ? values.appwrite_api_key : key_in_use(in_use, values, env);
    if (key.empty()) return {{std::string(key_name), "give the API key: none is kept yet"}};

    // The members of the file in use that are not settings (comments, notes) are kept, in
    // their order; a file that is not an object has none.
    ordered file = ordered::object();
    if (in_use.found.path && in_use.found.unreadable.empty()) {
        // With exceptions turned off, malformed text gives a discarded value that is not an
        // object, so the save starts from an empty one. The file in use may lie outside the
        // per-user folder; its extra members are then carried into the new file.
        ordered before = ordered::parse(in_use.found.text, nullptr, false);
        if (before.is_object()) file = std::move(before);
    }
    for (const Setting& s : settings) {
        // Assigning to an existing member keeps its position in the ordered object; a new one is
        // appended in table order.
        if (s.name != key_name) file[std::string(s.name)] = values.*s.member;
    }
    values.appwrite_api_key = key;
    // Comes before the text is produced, because the outcome decides whether the file must hold
    // the key. When the store takes it, the erase below also drops a key carried over from the
    // earlier file.
    const bool in_store =
        config::keep_api_key(values, env.credential_store) == config::KeyHome::store;
    if (in_store) {
        file.erase(std::string(key_name));
    } else {
        file[std::string(key_name)] = key;
    }
    std::string text;
    try {
        // Produced before anything in the folder is touched, so a failure here leaves the old file
        // as it was. Bytes that are not valid UTF-8 become replacement characters instead of
        // making dump throw.
        text = file.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } catch (const std::exception&) {
        return {{"", "the settings could not be written out"}};
    }

    std::error_code ec;
    // The error is not looked at: if the folder could not be made, creating the temporary file
    // fails next and reports it.
    fs::create_directories(platform::system_path(folder), ec);
    remove_leftovers(folder);
    const auto temporary = saving_path(folder);
    if (!temporary) return {{"", "no random name for the temporary file"}};
    if (!platform::create_private_file(*temporary, text)) {
        return {{"", "cannot write in " + platform::path_text(folder)}};
    }
    // A true value here is an error. The temporary file is then removed, as it may contain the
    // key, and the old settings file remains.
    if (const auto renamed = platform::rename_file(*temporary, target)) {
        std::error_code ignored;
        fs::remove(platform::system_path(*temporary), ignored);
        return {{"", "cannot replace " + platform::path_text(target) + ": " + renamed.message()}};
    }
    platform::debug_log("saved settings to: " + platform::path_text(target) +
                        (in_store ? " (the API key in the credential store)" : ""));
    if (saved) *saved = {target, in_store};
    return {};
}

Result<JoinFile> read_join_file(const fs::path& file) {
    const std::string shown = platform::path_text(file);
    platform::ReadFailure why;
    auto read = platform::read_utf8_file(file, kMaxJoinFileBytes, &why);
    if (!read) {
        if (why.kind == platform::ReadFailure::Kind::too_large) {
            return Error{shown + " is not a join file: larger than " +
                         std::to_string(kMaxJoinFileBytes / 1024) + " KiB"};
        }
        return Error{"cannot read " + shown + ": " + platform::describe(why)};
    }
    return read_join_text(*read, shown);
}

// Checks the size itself because it can be called with text that did not come through
// read_join_file. `shown` is only the name put before each error message.
Result<JoinFile> read_join_text(std::string_view text, const std::string& shown) {
    if (text.size() > kMaxJoinFileBytes) {
        return Error{shown + " is not a join file: larger than " +
                     std::to_string(kMaxJoinFileBytes / 1024) + " KiB"};
    }
    // Notepad writes one.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // The reader's own words quote what it read last, which may be the key.
        const std::size_t at = std::min<std::size_t>(e.byte > 0 ? e.byte - 1 : 0, text.size());
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
        return Error{shown + " is not a join file: not JSON (line " + std::to_string(line) + ")"};
    } catch (const nlohmann::json::exception&) {
        // A number past what a double holds, and the like.
        return Error{shown + " is not a join file: not JSON it can read"};
    }
    DraftReader reader{Source::join, {}};
    JoinFile join;
    join.draft = reader.read(json);
    if (json.is_object()) {
        // Goes through the same reader, so a bad tournament name adds to the fault list below and
        // refuses the file like any bad setting.
        if (const auto name = reader.text(json, "tournament_name", max_tournament_name_bytes)) {
            if (!name->empty()) join.tournament_name = *name;
        }
    }
    const config::WatchConfig& v = join.draft.values;
    const auto host = endpoint_host(v.appwrite_endpoint);
    if (join.draft.key_given && lower(v.appwrite_endpoint).starts_with("http://") && host &&
        !is_loopback(*host)) {
        reader.fault("appwrite_endpoint",
                     "the key would cross the network readable over http://: ask the organiser for "
                     "the https:// address");
    }
    if (!reader.errors.empty()) {
        std::string faults;
        for (const auto& e : reader.errors) faults += (faults.empty() ? "" : "; ") + e.message;
        return Error{shown + " is not a join file: " + faults};
    }
    // With no faults left the endpoint has passed endpoint_fault, which requires a host, so there
    // is one to show.
    join.host = host.value_or("");
    return join;
}

// Puts the organiser's values together with the player's name and the log folder now in use, then
// sends them through the form's checks. Without usable current settings the folder is empty, which
// the reader accepts.
DraftRead join_draft(const JoinFile& join, std::string_view player_name) {
    const InUse in_use = settings_in_use(config::current_config_environment());
    nlohmann::json draft = nlohmann::json::object();
    for (const Setting& s : settings) {
        // Leaving the member out keeps key_given false, so a later check or save looks for a key
        // that belongs to the join file's own backend.
        if (s.name == key_name && !join.draft.key_given) continue;
        draft[std::string(s.name)] = join.draft.values.*s.member;
    }
    draft["player_name"] = std::string(player_name);
    draft["ryujinx_log_dir"] = in_use.settings ? in_use.settings->ryujinx_log_dir : std::string();
    return read_draft(draft);
}

}  // namespace zorvex::control
