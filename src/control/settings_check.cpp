#include "zorvex/control/settings_check.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/config/key_store.hpp"
#include "zorvex/config/log_folders.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/watcher/folder_survey.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/watcher.hpp"

namespace zorvex::control {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view settings_name = "watcher.config.json";
// A check reads what a player's log folder holds, not what a runaway one might: past these it
// says how far it counted.
constexpr std::size_t max_listed_entries = 10'000;
constexpr std::uint64_t max_bytes_read = std::uint64_t{256} << 20;

// Hands each line on as soon as it is known, with the key masked wherever it would show.
class Report {
  public:
    explicit Report(const CheckOutput& out) : out_(out) {}

    void secret(std::string key) { key_ = std::move(key); }

    void pass(const std::string& text, std::string field = {}) {
        line(CheckLine{true, std::move(field), text, {}});
    }
    void fail(const std::string& text, const std::string& hint, std::string field = {}) {
        failed_ = true;
        line(CheckLine{false, std::move(field), text, hint});
    }
    void warn(const std::string& text, std::string field = {}) {
        line(CheckLine{true, std::move(field), text, {}, true});
    }
    bool all_passed() const { return !failed_; }

  private:
    void line(CheckLine line) {
        // The backend client masks the key in what it reads; what the settings hold is masked
        // here the same way.
        line.text = backend::mask_key(std::move(line.text), key_);
        line.hint = backend::mask_key(std::move(line.hint), key_);
        if (out_) out_(line);
    }

    const CheckOutput& out_;
    std::string key_;
    bool failed_ = false;
};

// The watcher's own search and reader, without the loader's side effects: nothing is copied and
// nothing is logged, and the file named is the one the watcher would read, in whatever encoding.
std::optional<config::FoundSettings> find_settings(const config::ConfigEnvironment& env,
                                                   Report& report) {
    auto found = config::find_watch_config(env);
    if (found.path && !found.unreadable.empty()) {
        report.fail("settings: " + platform::path_text(*found.path) +
                        " cannot be read: " + found.unreadable,
                    "replace it with the settings file, or remove it");
        return std::nullopt;
    }
    if (found.path) return found;
    std::string searched;
    for (const auto& p : found.searched) {
        searched += (searched.empty() ? "" : ", ") + platform::path_text(p);
    }
    const std::string where = env.per_user_dir
                                  ? platform::path_text(*env.per_user_dir / settings_name)
                                  : std::string(settings_name) + " beside the program";
    report.fail("settings: watcher.config.json not found (searched: " + searched + ")",
                "write it at " + where + " (an example comes with the program)");
    return std::nullopt;
}

// Appwrite's rule for ids chosen by the user. A server on MariaDB takes at most 36 characters,
// one on MongoDB (the default from 1.9) up to 255: past 36 the server judges.
bool is_appwrite_id(std::string_view id) {
    if (id.empty() || id.size() > 255) return false;
    if (id[0] == '.' || id[0] == '-' || id[0] == '_') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (platform::control_length(text, i, platform::Controls::c0_and_del) != 0) return true;
    }
    return false;
}

// What to change when the server refuses the key, from Appwrite's own words: a key without the
// scope the route takes, or a key the project does not know. Appwrite never consults a table's
// or a collection's permissions for a key, so no hint names them.
std::optional<std::string> key_hint(const backend::BackendError& e) {
    if (e.status != 401) return std::nullopt;
    if (e.type == "project_key_expired") {
        return "the API key has expired: ask the organiser for a new one";
    }
    if (e.type == "general_unauthorized_scope") {
        // The message lists the scopes the route takes: rows.* on a server with the TablesDB
        // routes (1.8 and later), documents.* alone before.
        if (e.message.find("\"rows.") != std::string::npos) {
            return "give the key the scopes rows.read and rows.write (Appwrite 1.8 and later; "
                   "documents.read and documents.write also serve)";
        }
        return "give the key the scopes documents.read and documents.write (this server is older "
               "than Appwrite 1.8)";
    }
    if (e.type == "user_unauthorized") {
        return "check appwrite_api_key and appwrite_project: the project knows no such key";
    }
    return "check appwrite_project and appwrite_api_key";
}

// Appwrite 1.9.5 and later answer database_not_found for a DocumentsDB database on these routes.
constexpr const char* database_hint =
    "check db_id (from Appwrite 1.9.5 a DocumentsDB database is not found on these routes: use a "
    "TablesDB database)";

// Which setting a refusal from the backend points at, for the form to show the line beside it.
std::string field_of(const backend::BackendError& e) {
    if (e.status == 401) return "appwrite_api_key";
    if (e.type == "project_not_found") return "appwrite_project";
    if (e.type == "database_not_found") return "db_id";
    if (e.type == "collection_not_found" || e.type == "table_not_found") return "collection_id";
    return "appwrite_endpoint";
}

void check_season(const config::WatchConfig& cfg, Report& report) {
    const auto lookup = backend::look_up_active_season(cfg);
    if (lookup.from_backend) {
        report.pass("backend: season lookup answered; races would be stamped with season " +
                    lookup.season);
        return;
    }
    if (lookup.answered) {
        report.pass(
            "backend: season lookup answered, no season is marked active; races would be "
            "stamped with season_id " +
            lookup.season);
        return;
    }
    std::string hint = "check appwrite_endpoint (it ends in /v1) and the network";
    std::string field = "appwrite_endpoint";
    std::string reason = lookup.reason;
    if (lookup.error && lookup.error->status != 0) {
        const backend::BackendError& e = *lookup.error;
        if (!e.type.empty()) reason += " " + e.type;
        if (auto key = key_hint(e)) {
            hint = *key;
            field = "appwrite_api_key";
        } else if (e.status == 404) {
            hint =
                "check appwrite_project, db_id, that appwrite_endpoint ends in /v1, and that the "
                "database has the table zorvex_seasons";
            field.clear();
            if (e.type == "project_not_found") {
                hint = "check appwrite_project";
                field = "appwrite_project";
            }
            if (e.type == "database_not_found") {
                hint = database_hint;
                field = "db_id";
            }
            if (e.type == "table_not_found" || e.type == "collection_not_found") {
                hint = "create the table zorvex_seasons in database " + cfg.db_id +
                       " (columns status and seasonId)";
                field = "db_id";
            }
        }
    }
    report.fail("backend: season lookup failed (" + reason +
                    "); races would be stamped with season_id " + lookup.season,
                hint, field);
}

void check_write_access(const config::WatchConfig& cfg, Report& report) {
    const auto probe = backend::probe_race_collection(cfg);
    const std::string collection = "collection " + cfg.collection_id;
    const backend::BackendError& e = probe.error;
    // Appwrite's message when it gave one, else the created id or the reply as shown elsewhere.
    const std::string detail = !e.message.empty()          ? e.message
                               : !probe.created_id.empty() ? probe.created_id
                               : e.type.empty()            ? e.text
                                                           : std::string();
    const std::string reply = "HTTP " + std::to_string(e.status) +
                              (e.type.empty() ? "" : " " + e.type) +
                              (detail.empty() ? "" : ": " + detail);
    using backend::WriteAccess;
    switch (probe.access) {
        case WriteAccess::granted:
            report.pass("backend: the key may create documents in " + collection +
                        " (checked without creating one)");
            return;
        case WriteAccess::key_refused:
            report.fail(
                "backend: the key may not create documents in " + collection + " (" + reply + ")",
                key_hint(e).value_or("check appwrite_api_key"), "appwrite_api_key");
            return;
        case WriteAccess::not_found: {
            std::string hint = "check that appwrite_endpoint ends in /v1";
            if (e.type == "project_not_found") hint = "check appwrite_project";
            if (e.type == "database_not_found") hint = database_hint;
            if (e.type == "collection_not_found" || e.type == "table_not_found") {
                hint = "check collection_id";
            }
            report.fail("backend: " + collection + " not found (" + reply + ")", hint, field_of(e));
            return;
        }
        case WriteAccess::created:
            // Only a database that keeps no schema stores a document no table could hold.
            if (probe.deleted) {
                report.pass("backend: the key may create documents in " + collection +
                            ", and the database keeps no schema: the check's test document (" +
                            reply + ") was stored and deleted again");
            } else {
                const backend::BackendError& d = *probe.delete_error;
                const std::string refused = d.status == 0
                                                ? d.text
                                                : "HTTP " + std::to_string(d.status) +
                                                      (d.type.empty() ? "" : " " + d.type) +
                                                      (d.message.empty() ? "" : ": " + d.message);
                report.pass(
                    "backend: the key may create documents in " + collection +
                    ", and the database keeps no schema: the check stored a test document (" +
                    reply + ") and could not delete it (" + refused + "); delete " +
                    (probe.created_id.empty() ? std::string("it") : probe.created_id));
            }
            return;
        case WriteAccess::unexpected:
            report.fail("backend: unexpected reply to the write check (" + reply + ")",
                        "check appwrite_endpoint; the server may not be Appwrite",
                        "appwrite_endpoint");
            return;
        case WriteAccess::unreachable:
            report.fail("backend: no answer (" + e.text + ")",
                        "check appwrite_endpoint and the network", "appwrite_endpoint");
            return;
    }
}

constexpr const char* folder_hint =
    "set ryujinx_log_dir to the emulator's Logs folder (in JSON a backslash is written twice)";

// Counts the logs and races in `folder` as the watcher would upload them: each race key once.
// False when it cannot be listed.
bool count_log_folder(const config::WatchConfig& cfg, const fs::path& folder,
                      const std::string& shown, Report& report) {
    std::error_code ec;
    // Listed and read as the watcher does, so long paths and names the system reserves work.
    const auto entries = platform::list_folder(folder, ec);
    if (ec) {
        report.fail(shown + ": cannot be listed: " + ec.message(), folder_hint, "ryujinx_log_dir");
        return false;
    }
    std::vector<fs::path> logs;
    const std::size_t listed = entries.size();
    for (std::size_t i = 0; i < std::min(listed, max_listed_entries); ++i) {
        if (watcher::is_log_file_name(entries[i].filename())) logs.push_back(entries[i]);
    }
    std::set<std::string> races;
    std::uint64_t read = 0;
    std::size_t counted = 0;
    platform::ReadBuffer buffer;
    for (const auto& path : logs) {
        std::error_code size_error;
        const auto size = platform::query_file_size(path, size_error);
        if (!size || read + *size > max_bytes_read) continue;
        try {
            // Bytes that are not text count as U+FFFD, as the watcher reads them.
            const auto text = platform::read_regular_file(path, buffer, watcher::kMaxLogBytes);
            if (!text) continue;
            read += text->size();
            ++counted;
            for (const auto entry : watcher::split_play_reports(*text)) {
                if (auto race = watcher::parse_race_report(entry, cfg, cfg.season_id)) {
                    races.insert(race->raceKey);
                }
            }
        } catch (const std::exception&) {
            buffer.release();  // out of memory for one file: it is left out of the count
        }
    }
    std::string text = shown + ": " + std::to_string(logs.size()) + " .log file" +
                       (logs.size() == 1 ? "" : "s") + ", " + std::to_string(races.size()) +
                       " finished race" + (races.size() == 1 ? "" : "s");
    if (listed > max_listed_entries) {
        text += " (only the first " + std::to_string(max_listed_entries) + " entries listed)";
    }
    if (counted < logs.size()) {
        text += " (races counted in " + std::to_string(counted) +
                " of them; the rest are unreadable or past " +
                std::to_string(max_bytes_read >> 20) + " MiB in all)";
    }
    if (logs.empty()) text += " (the emulator has written no log here yet: is it its Logs folder?)";
    report.pass(text, "ryujinx_log_dir");
    return true;
}

}  // namespace

std::string all_well_formed(const config::WatchConfig& cfg) {
    return std::string("settings: ") +
           (cfg.ryujinx_log_dir.empty()
                ? "all present and well formed, ryujinx_log_dir left to be found"
                : "all nine present and well formed") +
           " (season_id " + cfg.season_id + ")";
}

std::string settings_error_text(std::string text) {
    const auto type = text.find("invalid type: ");
    if (type == std::string::npos) return text;
    const auto open = text.find('`', type);
    const auto close = open == std::string::npos ? open : text.find('`', open + 1);
    if (close != std::string::npos) text.erase(open - 1, close - open + 2);
    return text;
}

std::vector<SettingProblem> setting_problems(const config::WatchConfig& cfg) {
    std::vector<SettingProblem> problems;
    const std::string_view endpoint = cfg.appwrite_endpoint;
    if (!(endpoint.starts_with("https://") || endpoint.starts_with("http://")) ||
        has_control(endpoint) || endpoint.find(' ') != std::string_view::npos) {
        problems.push_back(
            {"appwrite_endpoint", "appwrite_endpoint is not an http:// or https:// address"});
    }
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"appwrite_project", &cfg.appwrite_project}, {"appwrite_api_key", &cfg.appwrite_api_key},
        {"ryujinx_log_dir", &cfg.ryujinx_log_dir},   {"player_name", &cfg.player_name},
        {"tournament_id", &cfg.tournament_id},
    };
    for (const auto& [name, value] : texts) {
        // An empty log folder is found by the emulator's own rules.
        if (value->empty() && name != "ryujinx_log_dir") {
            problems.push_back({std::string(name), std::string(name) + " is empty"});
        } else if (has_control(*value)) {
            problems.push_back(
                {std::string(name), std::string(name) + " holds a control character"});
        }
    }
    if (auto refused = config::short_api_key(cfg.appwrite_api_key)) {
        problems.push_back({"appwrite_api_key", *refused});
    }
    for (const auto& [name, value] :
         {std::pair{"db_id", &cfg.db_id}, std::pair{"collection_id", &cfg.collection_id}}) {
        if (!is_appwrite_id(*value)) {
            problems.push_back({name, std::string(name) +
                                          " is not an Appwrite id (1 to 255 of a-z A-Z 0-9 . - _, "
                                          "not starting with . - _)"});
        }
    }
    return problems;
}

std::optional<config::WatchConfig> check_settings_file(const config::ConfigEnvironment& env,
                                                       const CheckOutput& out) {
    Report report(out);
    auto found = find_settings(env, report);
    if (!found) return std::nullopt;
    const std::string path = platform::path_text(*found->path);
    std::optional<std::string> key_missing;
    auto parsed = config::parse_watch_config(found->text, &key_missing);
    const std::string hint = "every value is a JSON string; a backslash is written twice";
    if (!parsed) {
        report.fail("settings: bad watcher.config.json at " + path + ": " +
                        settings_error_text(parsed.error()),
                    hint);
        return std::nullopt;
    }
    config::WatchConfig cfg = std::move(parsed).value();
    // A file without a key takes the one kept for its backend, as the loader does.
    if (auto taken = config::take_stored_key(cfg, key_missing, env.credential_store); !taken) {
        report.fail("settings: bad watcher.config.json at " + path + ": " + taken.error(),
                    key_missing ? "give appwrite_api_key in the file, or save the settings "
                                  "from the form to keep it in the credential store"
                                : hint,
                    "appwrite_api_key");
        return std::nullopt;
    }
    report.secret(cfg.appwrite_api_key);
    std::string where = "settings: " + path;
    if (env.per_user_dir) {
        const fs::path copy = *env.per_user_dir / settings_name;
        std::error_code ec;
        if (*found->path != copy && !fs::exists(copy, ec)) {
            where += " (the watcher copies it to " + platform::path_text(copy) +
                     " at its next start; edit that copy from then on)";
        }
    }
    report.pass(where);
    const auto problems = setting_problems(cfg);
    if (problems.empty()) {
        report.pass(all_well_formed(cfg));
    } else {
        std::string text;
        for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p.text;
        report.fail("settings: " + text, "fix these values in " + path,
                    problems.size() == 1 ? problems.front().field : std::string());
    }
    return cfg;
}

void check_log_folder(const config::WatchConfig& cfg, const CheckOutput& out) {
    Report report(out);
    report.secret(cfg.appwrite_api_key);
    const config::EmulatorEnvironment env = config::current_emulator_environment();
    const auto chosen = config::log_folder_for(cfg, env);
    if (!chosen) {
        report.fail("log folder: " + chosen.error(), folder_hint, "ryujinx_log_dir");
        return;
    }
    const fs::path& folder = chosen.value().path;
    if (!count_log_folder(cfg, folder, "log folder " + config::shown_log_folder(chosen.value()),
                          report)) {
        return;
    }
    // What keeps the emulator from writing races where the watcher reads: a folder it does not
    // write to, or its switches.
    if (auto quiet = watcher::quiet_folder_warning(watcher::newest_log_time(folder), env,
                                                   fs::file_time_type::clock::now())) {
        report.warn("log folder: " + *quiet, "ryujinx_log_dir");
    }
    for (const auto& warning : config::emulator_switch_warnings(env, folder)) {
        report.warn("emulator: " + warning);
    }
}

bool check_backend(const config::WatchConfig& cfg, const CheckOutput& out) {
    Report report(out);
    report.secret(cfg.appwrite_api_key);
    // A key too short to be hidden is not sent: a server that echoes it would show it.
    if (config::short_api_key(cfg.appwrite_api_key)) {
        report.fail("backend: not asked, the API key is too short to be hidden in its replies",
                    "copy the whole key from the Appwrite console", "appwrite_api_key");
        return false;
    }
    check_season(cfg, report);
    check_write_access(cfg, report);
    return report.all_passed();
}

}  // namespace zorvex::control
