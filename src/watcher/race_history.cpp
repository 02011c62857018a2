/*
 * Keeps the newest fate of each race in memory and mirrors it in a file with one JSON object per
 * line. open picks the file from the configuration and loads it; record changes the list first and
 * then appends a line, so a later line for a key outdates earlier ones. A damaged or overlong file
 * is replaced by one line per held race. An empty path_ means memory only. open, record and
 * newest_first lock mutex_, while write_anew relies on its caller's lock.
 */
#include "zorvex/watcher/race_history.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "file_anew.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/watcher/delivery_journal.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;

// The position is the RaceState value: state_of casts the index to the enum and state_name casts
// back, so the order must follow the enum. The words are also stored in the file; renaming one
// makes older lines count as damage.
constexpr std::string_view kStates[] = {"sent", "already_stored", "waiting", "refused"};

std::optional<RaceState> state_of(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kStates); ++i) {
        if (kStates[i] == name) return static_cast<RaceState>(i);
    }
    return std::nullopt;
}

// A race key is short, printable text; anything else in the file is damage.
bool is_key(std::string_view key) {
    return !key.empty() && key.size() <= 512 && platform::escape_controls(key) == key;
}

// One line of the file, or nothing for a line this program did not write.
std::optional<RaceFate> read_line(std::string_view line) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto text = [&](const char* name) -> std::optional<std::string> {
        const auto it = json.find(name);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto number = [&](const char* name) -> std::optional<std::int64_t> {
        const auto it = json.find(name);
        if (it == json.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    const auto key = text("key");
    const auto state = text("state");
    const auto time = number("time");
    // Only key, state and time are required; a line that lacks another member still loads, with an
    // empty text or 0 in its place.
    if (!key || !is_key(*key) || !state || !state_of(*state) || !time) return std::nullopt;
    RaceFate fate;
    fate.key = *key;
    fate.state = *state_of(*state);
    fate.time = *time;
    fate.reason = text("reason").value_or("").substr(0, kHistoryReasonBytes);
    fate.hint = text("hint").value_or("").substr(0, kHistoryReasonBytes);
    fate.next_try = number("next_try").value_or(0);
    fate.course = text("course").value_or("").substr(0, 256);
    const auto rank = number("rank").value_or(0);
    fate.rank = rank >= 0 && rank <= 1000 ? static_cast<std::int32_t>(rank) : 0;
    return fate;
}

// Cutting a reason by bytes can split a UTF-8 character; the replace handler writes a substitute
// for it where the default one would throw.
std::string line_of(const RaceFate& fate) {
    return to_json(fate).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Keeps the newest change of each race, the newest kHistoryKeeps races, in the order of change.
void keep_newest(std::vector<RaceFate>& races) {
    // For the keys A, B, A the map ends as A=2, B=1, so index 0 is passed over and B, A remain: a
    // race stands where it last changed.
    std::unordered_map<std::string_view, std::size_t> latest;
    for (std::size_t i = 0; i < races.size(); ++i) latest[races[i].key] = i;
    std::vector<RaceFate> kept;
    kept.reserve(std::min(latest.size(), kHistoryKeeps));
    const std::size_t skip = latest.size() > kHistoryKeeps ? latest.size() - kHistoryKeeps : 0;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < races.size(); ++i) {
        if (latest[races[i].key] != i) continue;
        if (seen++ < skip) continue;
        kept.push_back(std::move(races[i]));
    }
    races = std::move(kept);
}

}  // namespace

std::string_view state_name(RaceState state) {
    return kStates[static_cast<std::size_t>(state)];
}

// An empty reason or hint and a zero next_try are left out; read_line puts the same defaults back.
nlohmann::json to_json(const RaceFate& fate) {
    nlohmann::json json = {{"key", fate.key},
                           {"state", state_name(fate.state)},
                           {"time", fate.time},
                           {"course", fate.course},
                           {"rank", fate.rank}};
    if (!fate.reason.empty()) json["reason"] = fate.reason;
    if (!fate.hint.empty()) json["hint"] = fate.hint;
    if (fate.next_try != 0) json["next_try"] = fate.next_try;
    return json;
}

// Takes the 16 characters after the journal name's '-', so both files of one configuration share
// them. The result also serves as the target that record compares.
std::string RaceHistory::file_name(const config::WatchConfig& cfg) {
    std::string name = DeliveryJournal::file_name(cfg);  // "delivered-{hex}.txt"
    return "history-" + name.substr(name.find('-') + 1, 16) + ".jsonl";
}

void RaceHistory::open(const fs::path& folder, const config::WatchConfig& cfg) {
    std::lock_guard lock(mutex_);
    // Open already: what is held is newer than the file's first lines.
    if (!folder.empty() && !path_.empty() && path_ == folder / file_name(cfg)) return;
    // Set even without a folder, so that record still accepts this configuration's races and holds
    // them in memory.
    target_ = file_name(cfg);
    races_.clear();
    lines_ = 0;
    write_failed_ = false;
    path_.clear();
    if (folder.empty()) return;
    path_ = folder / file_name(cfg);
    const std::string where = platform::path_text(path_);
    if (platform::is_link(path_)) {
        platform::debug_log("the history of races at " + where +
                            " is a link: not followed, so the uploads view forgets at each start");
        path_.clear();
        return;
    }
    std::error_code missing;
    if (!fs::exists(platform::system_path(path_), missing) && !missing) return;
    platform::ReadBuffer buffer;
    platform::ReadFailure failure;
    const auto text = platform::read_regular_file(path_, buffer, kHistoryMaxBytes, &failure);
    if (!text) {
        const fs::path aside = fs::path(path_).concat(".bad");
        const std::error_code ec = platform::rename_file(path_, aside);
        platform::debug_log("the history of races cannot be read (" + platform::describe(failure) +
                            ") at " + where +
                            (ec ? ", nor set aside (" + ec.message() + "): it is not kept this time"
                                : ": set aside as " + platform::path_text(aside.filename())));
        // After a successful rename path_ stays, and the history starts again under the old name;
        // otherwise it is cleared so that nothing is appended to the unreadable file.
        if (ec) path_.clear();
        return;
    }
    std::size_t bad = 0;
    for (std::size_t at = 0; at < text->size();) {
        std::size_t end = text->find('\n', at);
        // A whole line ends in a newline, so a last one without it is dropped even if it would
        // parse; the next append would run on in the same line.
        const bool torn = end == std::string_view::npos;
        if (torn) end = text->size();
        const auto fate = torn ? std::nullopt : read_line(text->substr(at, end - at));
        if (fate) {
            races_.push_back(std::move(*fate));
        } else {
            ++bad;
        }
        ++lines_;
        at = end + 1;
    }
    keep_newest(races_);
    // Torn by a crash, damaged, or grown long: written anew with what is kept.
    if (bad != 0 || lines_ > 2 * kHistoryKeeps) write_anew();
}

void RaceHistory::record(RaceFate fate, std::string_view target) {
    std::lock_guard lock(mutex_);
    if (target != target_) return;
    fate.reason.resize(std::min(fate.reason.size(), kHistoryReasonBytes));
    fate.hint.resize(std::min(fate.hint.size(), kHistoryReasonBytes));
    const std::string line = line_of(fate);
    // Taking the old entry out and adding the new one at the end keeps the order of change. The
    // list grows by one at most, so a single erase at the front restores the limit.
    std::erase_if(races_, [&](const RaceFate& held) { return held.key == fate.key; });
    races_.push_back(std::move(fate));
    if (races_.size() > kHistoryKeeps) races_.erase(races_.begin());
    if (path_.empty()) return;
    // The new fate is already in races_, so the rewrite contains it and no append follows. A
    // rewrite leaves at most kHistoryKeeps lines, so at least that many more records fit before
    // the next.
    if (++lines_ > 2 * kHistoryKeeps) {
        write_anew();
        return;
    }
    bool link = false;
    // The append is tried every time; write_failed_ only limits the message to one until open
    // resets it.
    if (platform::append_to_file(path_, line, &link) || write_failed_) return;
    write_failed_ = true;
    platform::debug_log("cannot write the history of races at " + platform::path_text(path_) +
                        (link ? ": it is a link, not followed" : "") +
                        "; the uploads view shows this run's races only");
}

std::vector<RaceFate> RaceHistory::newest_first() const {
    std::lock_guard lock(mutex_);
    return {races_.rbegin(), races_.rend()};
}

void RaceHistory::write_anew() {
    std::string text;
    for (const RaceFate& fate : races_) text += line_of(fate);
    // Set whether or not the write succeeds, so after a failure record goes back to appending
    // until the count passes the limit again.
    lines_ = races_.size();
    if (const auto failed = detail::write_anew(path_, text); failed && !write_failed_) {
        write_failed_ = true;
        platform::debug_log("the history of races at " + platform::path_text(path_) +
                            " cannot be written anew (" + *failed + ")");
    }
}

}  // namespace zorvex::watcher
