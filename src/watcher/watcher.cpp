#include "zorvex/watcher/watcher.hpp"

#include <condition_variable>
#include <algorithm>
#include <exception>
#include <functional>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/config/debug_log.hpp"
#include "zorvex/config/text_file.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/race_document.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;
using config::debug_log;


std::string describe(const EntrySummary& s) {
    return "mode=" + s.mode + " course=" + s.course + " finish=" + s.finish_reason +
           " rank=" + std::to_string(s.rank) + " endTime=" + std::to_string(s.end_time);
}

constexpr std::string_view kMarkerText = "PlayReport log:";
// The first and last blocks of what was read are checked before only the growth is read.
constexpr std::uint64_t kCheckBlock = 4096;
// A buffer larger than this is given back after the scan that needed it.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;
// How many "already sent" lines go to the debug log in one write.
constexpr std::size_t kToldAtOnce = 256;

// What the last read of one file learned, so that its growth alone needs reading.
struct FollowedFile {
    config::FileIdentity identity;
    std::uint64_t read_end = 0;  // bytes read
    std::size_t head_digest = 0;
    std::size_t tail_digest = 0;
    // The entries before the last one can no longer change: the keys of their races, in order.
    std::vector<std::string> keys;
    std::size_t entries_before_last = 0;  // how many entries come before the last one
    std::optional<std::uint64_t> last_entry;  // where the last entry's text begins
    EntryProgress last_progress;
};

// Each run asks the server afresh which of Appwrite's APIs it takes, and keeps the answer.
WatcherHooks with_own_server_api(WatcherHooks hooks) {
    hooks.timeouts.api = backend::new_server_api();
    return hooks;
}

class WatcherRun {
public:
    WatcherRun(std::shared_ptr<EventSink> app, config::WatchConfig cfg, RunRefs refs,
               WatcherHooks hooks)
        : app_(std::move(app)), cfg_(std::move(cfg)), refs_(std::move(refs)),
          hooks_(with_own_server_api(std::move(hooks))) {}

    void run() {
        active_season_ = backend::fetch_active_season(cfg_, hooks_.timeouts);
        if (ending()) return;
        report("active season: " + active_season_, "🏁 saison active: " + active_season_);
        std::uint32_t cycle_count = 0;
        while (!ending() && refs_.running->is_current(refs_.start)) {
            if (++cycle_count >= kSeasonRecheckCycles) {
                cycle_count = 0;
                recheck_season();
            }
            if (!scan_in_turn()) break;
            first_pass_ = false;
            // Told to end while it scanned: it will not read again, so it makes no one wait.
            if (!refs_.running->is_current(refs_.start)) break;
            pause();
        }
    }

private:
    void report(const std::string& line, const std::string& event) {
        debug_log(line);
        app_->emit(kWatcherEvent, event);
    }

    // The program is ending: whatever is under way is abandoned.
    bool ending() const { return hooks_.timeouts.stop.stop_requested(); }

    // A stop request does not cut the pause short; only the end of the program does.
    void pause() {
        if (hooks_.pause) {
            hooks_.pause(kCyclePause);
            return;
        }
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait_for(lock, hooks_.timeouts.stop, kCyclePause, [] { return false; });
    }

    // Scans once this run has the turn; false when it was told to end while it waited.
    bool scan_in_turn() {
        // Polled rather than waited for with a time-out: a stop is noticed within a few
        // milliseconds, and ThreadSanitizer sees every lock and unlock of it.
        std::unique_lock turn(*refs_.scan_turn, std::try_to_lock);
        while (!turn.owns_lock()) {
            if (stopping()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            (void)turn.try_lock();
        }
        scan();
        return true;
    }

    // The run was stopped or replaced: what it reads is abandoned at once, and the next start
    // reads every file again anyway.
    bool stopping() const { return ending() || !refs_.running->is_current(refs_.start); }

    void recheck_season() {
        std::string season = backend::fetch_active_season(cfg_, hooks_.timeouts);
        if (ending() || season == active_season_) return;
        debug_log("season switch: " + active_season_ + " -> " + season);
        app_->emit(kWatcherEvent, "🏁 changement de saison: " + active_season_ + " → " + season);
        active_season_ = std::move(season);
    }

    void scan() {
        std::error_code ec;
        // An entry that cannot be read ends the listing there; what was read so far is kept.
        const std::vector<fs::path> entries =
            config::list_folder(config::path_from_text(cfg_.ryujinx_log_dir), ec);
        if (ec) {
            const std::string text = "❌ cannot read log dir: " + ec.message();
            report(text, text);
            return;
        }
        if (first_pass_) {
            const std::string text = "scan: " + std::to_string(entries.size()) + " entries in log dir";
            report(text, text);
        }
        bool read_any = false;
        for (const auto& entry : entries) {
            if (stopping()) {
                read_buffer_.release();
                return;
            }
            try {
                read_any |= scan_file(entry);
            } catch (const std::exception&) {
                // Out of memory for a huge file, most likely: it is skipped like a file that
                // cannot be read, and its size stays recorded.
                read_buffer_.release();
            }
        }
        // A grown file is read only from where its last read stopped, which takes little
        // memory; a buffer that a whole read made large is given back at once, and a quiet
        // cycle gives back any.
        if (!read_any || read_buffer_.capacity() > kKeptBufferBytes) read_buffer_.release();
        if (hooks_.after_scan) hooks_.after_scan(ScanReport{read_any, read_buffer_.capacity()});
    }

    // True when the file was read.
    bool scan_file(const fs::path& path) {
        if (!is_log_file_name(path.filename())) return false;
        std::error_code ec;
        const auto queried = config::query_file_size(path, ec);
        // Keyed by the path's own bytes: two names that are not valid text would otherwise
        // both become the same "\uFFFD.log".
        const auto& key = path.native();
        if (!queried) {
            std::error_code kind;
            if (fs::is_directory(config::system_path(path), kind)) return false;  // no log
            skipped(path, "cannot get its size: " + ec.message());
            return false;
        }
        const std::uint64_t size = *queried;
        // Absent counts as 0, so an empty file is never read.
        const auto known = file_sizes_.find(key);
        if (size <= (known != file_sizes_.end() ? known->second : 0)) return false;

        const auto followed = followed_.find(key);
        const bool read = (followed != followed_.end() && read_grown(path, followed->second)) ||
                          read_whole(path);
        // Only a size that was read is recorded: a file that could not be read (locked by
        // another program, say) is tried again at the next scan, so its newest race is not
        // left waiting for a growth that may never come.
        if (read) {
            file_sizes_[key] = size;
            skip_reasons_.erase(key);
        }
        return true;
    }

    // Tells once per file and reason that a log is not read, however many scans find it so.
    void skipped(const fs::path& path, const std::string& reason) {
        if (!skip_reasons_[path.native()].insert(reason).second) return;
        const std::string name = config::path_text(path.filename());
        debug_log("⚠ skipped " + name + ": " + reason);
        app_->emit(kWatcherEvent, "⚠ fichier ignoré: " + name + " (" + reason + ")");
    }

    // Reads the file from its first byte and keeps what a later read of its growth needs.
    bool read_whole(const fs::path& path) {
        followed_.erase(path.native());
        config::ReadFailure failure;
        const auto slice =
            config::read_file_slice(path, 0, 0, read_buffer_, kMaxLogBytes, &failure);
        if (!slice) {
            skipped(path, config::describe(failure));
            return false;
        }
        const std::string_view text = readable_part(slice->body);
        const auto reports = split_play_reports(text);
        if (first_pass_ && !reports.empty()) {
            const std::string line = "file " + config::path_text(path.filename()) + " → " +
                                     std::to_string(reports.size()) + " PlayReports";
            report(line, line);
        }
        FollowedFile file;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            if (stopping()) return true;
            auto key = handle_entry(reports[i], i);
            if (i + 1 < reports.size() && key) file.keys.push_back(std::move(*key));
        }
        if (!reports.empty()) follow_last_entry(file, reports.back(), text, 0);
        remember(file, *slice, text, 0);
        followed_.emplace(path.native(), std::move(file));
        return true;
    }

    // Bytes that are not text are read as U+FFFD where the values are taken; a character cut by
    // the end of the file may still be being written, so it waits for the next read.
    static std::string_view readable_part(std::string_view bytes) {
        return bytes.substr(0, bytes.size() - config::incomplete_utf8_tail(bytes));
    }

    // Reads only what was added since the last read, and gives the lines and events of a read
    // from the first byte. False, with nothing reported, when it cannot: the part read before
    // has changed, or a new race needs an entry that began before the part read now.
    bool read_grown(const fs::path& path, FollowedFile& file) {
        const std::uint64_t end = file.read_end;
        std::uint64_t from = end - std::min<std::uint64_t>(end, kCheckBlock);
        // A marker may have been cut by the last read's end.
        std::uint64_t marker_from = end - std::min<std::uint64_t>(end, kMarkerText.size() - 1);
        if (file.last_entry) {
            marker_from = std::max(marker_from, *file.last_entry);
            from = std::min(from, *file.last_entry + file.last_progress.resume);
        }
        from = std::min(from, marker_from);
        const auto slice = config::read_file_slice(path, kCheckBlock, from, read_buffer_,
                                                   kMaxLogBytes);
        if (!slice || slice->identity != file.identity || from + slice->body.size() < end ||
            digest(slice->head) != file.head_digest ||
            digest(slice->body.substr(end - std::min<std::uint64_t>(end, kCheckBlock) - from,
                                      std::min<std::uint64_t>(end, kCheckBlock))) !=
                file.tail_digest) {
            return false;
        }
        const std::string_view text = readable_part(slice->body);
        const std::string_view after = text.substr(marker_from - from);
        const auto added = split_play_reports(after);
        const std::size_t last_end =
            added.empty() ? text.size()
                          : static_cast<std::size_t>(added.front().data() - text.data()) -
                                kMarkerText.size();

        // Decided before anything is reported: a known race that is somehow missing from the
        // sent keys, or a new race in an entry not read whole now, needs the whole read.
        for (const auto& key : file.keys) {
            if (!refs_.sent_keys->contains(key)) return false;
        }
        EntryProgress progress = file.last_progress;
        std::optional<std::string> last_key;
        std::string_view last_text;
        if (file.last_entry) {
            const std::size_t resume = static_cast<std::size_t>(
                std::min<std::uint64_t>(*file.last_entry + progress.resume - from, last_end));
            last_key = race_key_of(follow_entry(progress, text.substr(resume, last_end - resume)),
                                   cfg_);
            if (*file.last_entry >= from) {
                const auto begin = static_cast<std::size_t>(*file.last_entry - from);
                last_text = text.substr(begin, last_end - begin);
            } else if (last_key && !refs_.sent_keys->contains(*last_key)) {
                return false;
            }
        }

        // A long session's log holds hundreds of known races, each told again at every growth:
        // they go out in batches, one opening of the debug log each, not one per line.
        std::vector<std::string> told;
        for (std::size_t i = 0; i < file.keys.size(); ++i) {
            told.push_back("  → already sent: " + file.keys[i]);
            if (told.size() < kToldAtOnce && i + 1 < file.keys.size()) continue;
            if (stopping()) return true;
            config::debug_log_lines(told);
            told.clear();
        }
        std::size_t index = file.entries_before_last;
        if (file.last_entry) {
            if (stopping()) return true;
            if (last_text.data() != nullptr) {
                last_key = handle_entry(last_text, index);
            } else if (last_key) {
                // Known, as checked above: it is only told again.
                if (!refs_.sent_keys->insert(*last_key)) debug_log("  → already sent: " + *last_key);
            }
            ++index;
        }
        if (added.empty()) {
            file.last_progress = progress;
        } else {
            if (file.last_entry) {
                ++file.entries_before_last;
                if (last_key) file.keys.push_back(*last_key);
            }
            for (std::size_t i = 0; i < added.size(); ++i) {
                if (stopping()) return true;
                auto key = handle_entry(added[i], index + i);
                if (i + 1 < added.size()) {
                    ++file.entries_before_last;
                    if (key) file.keys.push_back(std::move(*key));
                }
            }
            follow_last_entry(file, added.back(), text, from);
        }
        remember(file, *slice, text, from);
        return true;
    }

    // The last entry of a file may still grow: what of it is settled is kept.
    static void follow_last_entry(FollowedFile& file, std::string_view entry,
                                  std::string_view text, std::uint64_t from) {
        file.last_entry = from + static_cast<std::uint64_t>(entry.data() - text.data());
        file.last_progress = {};
        follow_entry(file.last_progress, entry);
    }

    // What the next read checks: the file, and the first and last blocks of what was read.
    static void remember(FollowedFile& file, const config::FileSlice& slice,
                         std::string_view text, std::uint64_t from) {
        file.identity = slice.identity;
        file.read_end = from + text.size();
        const std::uint64_t block = std::min<std::uint64_t>(file.read_end, kCheckBlock);
        file.head_digest = digest(from == 0 ? text.substr(0, block) : slice.head);
        file.tail_digest = digest(text.substr(text.size() - block));
    }

    static std::size_t digest(std::string_view bytes) {
        return std::hash<std::string_view>{}(bytes);
    }

    // Handles one entry; the race key when the entry is a race, sent now or before.
    std::optional<std::string> handle_entry(std::string_view entry, std::size_t index) {
        auto [summary, race] = read_entry(entry, cfg_, active_season_);
        const std::string index_text = std::to_string(index);
        if (first_pass_) debug_log("  report #" + index_text + ": " + describe(summary));

        if (!race) {
            if (first_pass_ && index < kFilteredNoticeLimit) {
                debug_log("  → filtered: " + describe(summary));
                app_->emit(kWatcherEvent,
                           "⚠ report #" + index_text + " filtered: " + describe(summary));
            }
            return std::nullopt;
        }
        // The key is taken before the upload, so a race is offered at most once per process.
        if (!refs_.sent_keys->insert(race->raceKey)) {
            debug_log("  → already sent: " + race->raceKey);
            return std::move(race->raceKey);
        }
        debug_log("  → pushing: " + race->raceKey);
        const auto refused = push_race(cfg_, *race, hooks_.timeouts);
        if (!refused) {
            refs_.sent_count->increment();
            debug_log("  → ✅ sent!");
            app_->emit(kWatcherEvent, "✅ sent " + race->raceKey);
        } else if (ending()) {
            // Abandoned because the program is ending, which is no failure: the next start
            // uploads it again.
        } else {
            debug_log("  → ❌ push error: " + refused->text);
            app_->emit(kWatcherEvent, "❌ push error: " + refused->text);
        }
        return std::move(race->raceKey);
    }

    std::shared_ptr<EventSink> app_;
    const config::WatchConfig cfg_;
    const RunRefs refs_;
    const WatcherHooks hooks_;
    std::string active_season_;
    std::unordered_map<fs::path::string_type, std::uint64_t> file_sizes_;
    std::unordered_map<fs::path::string_type, FollowedFile> followed_;
    std::unordered_map<fs::path::string_type, std::set<std::string>> skip_reasons_;
    config::ReadBuffer read_buffer_;
    bool first_pass_ = true;
};

}  // namespace

bool is_log_file_name(const fs::path& file_name) {
    using Char = fs::path::value_type;
    const auto& name = file_name.native();
    const auto dot = name.rfind(Char('.'));
    if (dot == fs::path::string_type::npos || dot == 0) return false;
    return name.size() - dot == 4 && name[dot + 1] == Char('l') && name[dot + 2] == Char('o') &&
           name[dot + 3] == Char('g');
}

void run_watcher(std::shared_ptr<EventSink> app, config::WatchConfig cfg, RunRefs refs,
                 WatcherHooks hooks) noexcept {
    const auto running = refs.running;
    const auto start = refs.start;
    try {
        WatcherRun(std::move(app), std::move(cfg), std::move(refs), std::move(hooks)).run();
    } catch (...) {
        // Only running out of memory gets here. The run is over, so the flag must not claim
        // otherwise; the next start begins afresh.
        running->clear_if_current(start);
    }
}

}  // namespace zorvex::watcher
