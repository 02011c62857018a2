#include "zorvex/watcher/watcher.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "file_follow.hpp"
#include "zorvex/backend/appwrite.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/watcher/delivery.hpp"
#include "zorvex/watcher/delivery_journal.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/race_document.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;
using platform::debug_log;

constexpr std::string_view kMarkerText = "PlayReport log:";
// A buffer larger than this is given back after the scan that needed it.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;
// How many "already sent" lines go to the debug log in one write.
constexpr std::size_t kToldAtOnce = 256;

// Each run asks the server afresh which of Appwrite's APIs it takes, and keeps the answer.
WatcherHooks with_own_server_api(WatcherHooks hooks) {
    hooks.timeouts.api = backend::new_server_api();
    return hooks;
}

class WatcherRun {
  public:
    WatcherRun(std::shared_ptr<EventSink> app, config::WatchConfig cfg, RunRefs refs,
               WatcherHooks hooks)
        : app_(std::move(app)),
          cfg_(std::move(cfg)),
          refs_(std::move(refs)),
          hooks_(with_own_server_api(std::move(hooks))) {}

    void run() {
        // However the run ends, the races still waiting are given back for the next start.
        struct GiveBack {
            WatcherRun& run;
            ~GiveBack() { run.give_back_waiting(); }
        } give_back{*this};
        journal_ = DeliveryJournal::open(hooks_.journal_folder, cfg_);
        active_season_ = look_up_season();
        if (ending()) return;
        tell(*app_, SeasonFound{active_season_});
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
        if (hooks_.keep_watching) {
            if (const Status kept = hooks_.keep_watching(); !kept) {
                refs_.running->clear_if_current(refs_.start);
                tell(*app_, WatchingStopped{kept.error()});
                return false;
            }
        }
        retry_due();
        scan();
        return true;
    }

    // The run was stopped or replaced: what it reads is abandoned at once, and the next start
    // reads every file again anyway.
    bool stopping() const { return ending() || !refs_.running->is_current(refs_.start); }

    // The season marked active in the backend, else the configured one; the log says which.
    std::string look_up_season() {
        backend::SeasonLookup lookup = backend::look_up_active_season(cfg_, hooks_.timeouts);
        debug_log(backend::season_log_line(lookup));
        return std::move(lookup.season);
    }

    void recheck_season() {
        std::string season = look_up_season();
        if (ending() || season == active_season_) return;
        tell(*app_, SeasonSwitched{active_season_, season});
        active_season_ = std::move(season);
    }

    void scan() {
        std::error_code ec;
        // An entry that cannot be read ends the listing there; what was read so far is kept.
        const std::vector<fs::path> entries =
            platform::list_folder(platform::path_from_text(cfg_.ryujinx_log_dir), ec);
        if (ec) {
            tell(*app_, FolderUnreadable{ec.message()});
            return;
        }
        if (first_pass_) tell(*app_, FolderListed{entries.size()});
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
        forget_missing(entries);
        // A grown file is read only from where its last read stopped, which takes little
        // memory; a buffer that a whole read made large is given back at once, and a quiet
        // cycle gives back any.
        if (!read_any || read_buffer_.capacity() > kKeptBufferBytes) read_buffer_.release();
        if (hooks_.after_scan) {
            hooks_.after_scan(ScanReport{read_any, read_buffer_.capacity(), followed_.size()});
        }
    }

    // What was known of a log that is gone is forgotten: a file made again under its name is a
    // new file, and the records of a folder that rotates its logs do not pile up.
    void forget_missing(const std::vector<fs::path>& entries) {
        std::unordered_set<fs::path::string_type> listed;
        for (const auto& entry : entries) listed.insert(entry.native());
        std::erase_if(followed_, [&](const auto& file) { return !listed.contains(file.first); });
        std::erase_if(skip_reasons_,
                      [&](const auto& file) { return !listed.contains(file.first); });
    }

    // True when the file was read.
    bool scan_file(const fs::path& path) {
        if (!is_log_file_name(path.filename())) return false;
        std::error_code ec;
        const auto queried = platform::query_file_size(path, ec);
        // Keyed by the path's own bytes: two names that are not valid text would otherwise
        // both become the same "\uFFFD.log".
        const auto& key = path.native();
        if (!queried) {
            std::error_code kind;
            if (fs::is_directory(platform::system_path(path), kind)) return false;  // no log
            skipped(path, "cannot get its size: " + ec.message());
            return false;
        }
        const std::uint64_t size = *queried;
        const auto known = followed_.find(key);
        FollowedFile* file = known != followed_.end() ? &known->second : nullptr;
        bool settle = false;
        switch (plan_step(file, size)) {
            case FileStep::skip:
                // Emptied: what was read of it is gone, and what comes is read from its start.
                if (file != nullptr) followed_.erase(known);
                return false;
            case FileStep::whole:
                break;
            case FileStep::growth:
                if (read_grown(path, *file, false)) return was_read(key);
                break;
            case FileStep::check:
                if (still_as_read(path, *file)) {
                    if (!file->last_pending || ++file->quiet_scans < kQuietScans) return false;
                    // Left alone long enough: its last entry is final as it stands.
                    settle = true;
                    if (read_grown(path, *file, settle)) return was_read(key);
                }
                break;
        }
        // Only a file that was read is recorded: one that could not be read (locked by another
        // program, say) is tried again at the next scan, so its newest race is not left waiting
        // for a growth that may never come.
        if (read_whole(path, settle)) was_read(key);
        return true;
    }

    bool was_read(const fs::path::string_type& key) {
        skip_reasons_.erase(key);
        return true;
    }

    // Whether the log of unchanged size is still the file read before, with the same bytes at
    // the start and the end of what was read.
    bool still_as_read(const fs::path& path, const FollowedFile& file) {
        const std::uint64_t from = check_from(file);
        const auto slice =
            platform::read_file_slice(path, kCheckBlock, from, read_buffer_, kMaxLogBytes);
        return slice && same_as_read(*slice, from, file);
    }

    // Tells once per file and reason that a log is not read, however many scans find it so.
    void skipped(const fs::path& path, const std::string& reason) {
        if (!skip_reasons_[path.native()].insert(reason).second) return;
        tell(*app_, FileSkipped{platform::path_text(path.filename()), reason});
    }

    // Reads the file from its first byte and keeps what a later read of its growth needs.
    bool read_whole(const fs::path& path, bool settle) {
        followed_.erase(path.native());
        platform::ReadFailure failure;
        const auto slice =
            platform::read_file_slice(path, 0, 0, read_buffer_, kMaxLogBytes, &failure);
        if (!slice) {
            skipped(path, platform::describe(failure));
            return false;
        }
        const std::string_view text = readable_part(slice->body);
        const auto reports = split_play_reports(text);
        if (first_pass_ && !reports.empty()) {
            tell(*app_, FileRead{platform::path_text(path.filename()), reports.size()});
        }
        FollowedFile file;
        if (!reports.empty()) {
            follow_last_entry(file, reports.back(), text, 0);
            file.entries_before_last = reports.size() - 1;
        }
        for (std::size_t i = 0; i < reports.size(); ++i) {
            if (stopping()) return true;
            const bool last = i + 1 == reports.size();
            if (last && file.last_pending && !settle) break;
            auto key = handle_entry(reports[i], i);
            if (!last && key) file.keys.push_back(std::move(*key));
        }
        if (settle) file.last_pending = false;
        remember(file, *slice, text, 0);
        followed_.emplace(path.native(), std::move(file));
        return true;
    }

    // Bytes that are not text are read as U+FFFD where the values are taken; a character cut by
    // the end of the file may still be being written, so it waits for the next read.
    static std::string_view readable_part(std::string_view bytes) {
        return bytes.substr(0, bytes.size() - platform::incomplete_utf8_tail(bytes));
    }

    // Reads only what was added since the last read, and gives the lines and events of a read
    // from the first byte. False, with nothing reported, when it cannot: the part read before
    // has changed, or a new race needs an entry that began before the part read now. With
    // `settle`, the last entry is taken even if a value in it runs into the end.
    bool read_grown(const fs::path& path, FollowedFile& file, bool settle) {
        const std::uint64_t end = file.read_end;
        std::uint64_t from = end - std::min<std::uint64_t>(end, kCheckBlock);
        // A marker may have been cut by the last read's end.
        std::uint64_t marker_from = end - std::min<std::uint64_t>(end, kMarkerText.size() - 1);
        if (file.last_entry) {
            marker_from = std::max(marker_from, *file.last_entry);
            from = std::min(from, *file.last_entry + file.last_progress.resume);
            // An entry not taken yet is read whole when it is.
            if (file.last_pending) from = std::min(from, *file.last_entry);
        }
        from = std::min(from, marker_from);
        const auto slice =
            platform::read_file_slice(path, kCheckBlock, from, read_buffer_, kMaxLogBytes);
        if (!slice || !same_as_read(*slice, from, file)) return false;
        const std::string_view text = readable_part(slice->body);
        const std::string_view after = text.substr(marker_from - from);
        const auto added = split_play_reports(after);
        const std::size_t last_end =
            added.empty()
                ? text.size()
                : static_cast<std::size_t>(added.front().data() - text.data()) - kMarkerText.size();

        // Decided before anything is reported: a known race that is somehow missing from the
        // sent keys, or a new race in an entry not read whole now, needs the whole read.
        for (const auto& key : file.keys) {
            if (!refs_.sent_keys->contains(key)) return false;
        }
        EntryProgress progress = file.last_progress;
        std::optional<std::string> last_key;
        std::string_view last_text;
        // The last entry waits while a value in it runs into the end, unless a new entry has cut
        // it off or the file was left alone long enough.
        bool last_waits = false;
        if (file.last_entry) {
            const std::size_t resume = static_cast<std::size_t>(
                std::min<std::uint64_t>(*file.last_entry + progress.resume - from, last_end));
            const EntrySummary summary =
                follow_entry(progress, text.substr(resume, last_end - resume));
            last_waits = progress.open && added.empty() && !settle;
            if (!last_waits) last_key = race_key_of(summary, cfg_);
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
            platform::debug_log_lines(told);
            told.clear();
        }
        std::size_t index = file.entries_before_last;
        if (file.last_entry) {
            if (stopping()) return true;
            if (last_waits) {
                // Not taken yet.
            } else if (last_text.data() != nullptr) {
                last_key = handle_entry(last_text, index);
            } else if (last_key) {
                // Known, as checked above: it is only told again.
                if (!refs_.sent_keys->insert(*last_key))
                    debug_log("  → already sent: " + *last_key);
            }
            ++index;
        }
        if (added.empty()) {
            file.last_progress = progress;
            file.last_pending = last_waits;
        } else {
            if (file.last_entry) {
                ++file.entries_before_last;
                if (last_key) file.keys.push_back(*last_key);
            }
            follow_last_entry(file, added.back(), text, from);
            for (std::size_t i = 0; i < added.size(); ++i) {
                if (stopping()) return true;
                const bool last = i + 1 == added.size();
                if (last && file.last_pending) break;
                auto key = handle_entry(added[i], index + i);
                if (!last) {
                    ++file.entries_before_last;
                    if (key) file.keys.push_back(std::move(*key));
                }
            }
        }
        remember(file, *slice, text, from);
        return true;
    }

    // The last entry of a file may still grow: what of it is settled is kept, and it is not
    // taken while a value in it runs into the end of what was read.
    static void follow_last_entry(FollowedFile& file, std::string_view entry, std::string_view text,
                                  std::uint64_t from) {
        file.last_entry = from + static_cast<std::uint64_t>(entry.data() - text.data());
        file.last_progress = {};
        follow_entry(file.last_progress, entry);
        file.last_pending = file.last_progress.open;
    }

    // Handles one entry; the race key when the entry is a race, sent now or before.
    std::optional<std::string> handle_entry(std::string_view entry, std::size_t index) {
        auto [summary, race] = read_entry(entry, cfg_, active_season_);
        const std::string index_text = std::to_string(index);
        if (first_pass_) debug_log("  report #" + index_text + ": " + describe(summary));

        if (!race) {
            if (first_pass_ && index < kFilteredNoticeLimit) {
                tell(*app_, ReportFiltered{index, std::move(summary)});
            }
            return std::nullopt;
        }
        // The key is taken before the upload, so a race is offered at most once per process.
        std::string key = race->raceKey;
        if (!refs_.sent_keys->insert(key)) {
            debug_log("  → already sent: " + key);
            return key;
        }
        Waiting next{std::move(*race), {}};
        next.id = race_document_id(next.race.raceKey);
        if (journal_.holds(next.id)) {
            debug_log("  → already in the backend: " + key);
        } else if (!waiting_.empty()) {
            // Races go out in the order they were found: behind the ones that wait.
            wait_behind(std::move(next));
        } else {
            deliver(std::move(next));
        }
        return key;
    }

    // A race whose upload has not gone through yet.
    struct Waiting {
        RaceReport race;
        std::string id;     // its document id
        bool told = false;  // the player was told that it waits
    };

    std::chrono::steady_clock::time_point now() const {
        return hooks_.now ? hooks_.now() : std::chrono::steady_clock::now();
    }

    std::chrono::seconds retry_in() const {
        return std::max(std::chrono::seconds(0),
                        std::chrono::ceil<std::chrono::seconds>(next_try_ - now()));
    }

    // Uploads one race. False when it failed in a way that may pass, and so waits again, at the
    // head of the line, as do the ones behind it.
    bool deliver(Waiting next) {
        const std::string& key = next.race.raceKey;
        debug_log("  → pushing: " + key);
        auto failed = push_race(cfg_, next.race, hooks_.timeouts);
        if (!failed) {
            delivered(next, false);
            return true;
        }
        if (ending()) {
            // Abandoned because the program is ending, which is no failure: the next start
            // uploads it again.
            waiting_.push_front(std::move(next));
            return false;
        }
        switch (classify(*failed)) {
            case UploadFailure::already_stored:
                delivered(next, true);
                return true;
            case UploadFailure::refused:
                tell(*app_, PushFailed{key, std::move(*failed)});
                return true;
            case UploadFailure::retry_later:
                break;
        }
        next_try_ = now() + backoff_.after_failure(failed->retry_after);
        if (next.told) {
            debug_log("  → still waiting: " + key + ": " + failed->text + " (next try in " +
                      std::to_string(retry_in().count()) + " s)");
        } else {
            next.told = true;
            tell(*app_, PushDelayed{key, *failed, retry_in()});
        }
        last_failure_ = std::move(*failed);
        waiting_.push_front(std::move(next));
        return false;
    }

    void delivered(const Waiting& race, bool already_stored) {
        journal_.record(race.id);
        backoff_.reset();
        refs_.sent_count->increment();
        tell(*app_, RaceSent{race.race.raceKey, already_stored, waiting_.size()});
    }

    // A new race while others wait: it waits too, and the player is told so.
    void wait_behind(Waiting next) {
        if (waiting_.size() >= kMaxWaitingRaces) {
            const Waiting& oldest = waiting_.front();
            refs_.sent_keys->erase(oldest.race.raceKey);
            debug_log("  → too many races wait (" + std::to_string(waiting_.size()) +
                      "): the oldest, " + oldest.race.raceKey +
                      ", is left for the next start, which reads its log again");
            waiting_.pop_front();
        }
        next.told = true;
        tell(*app_, PushDelayed{next.race.raceKey, last_failure_, retry_in()});
        waiting_.push_back(std::move(next));
    }

    // The races whose time has come, in the order they were found, until one fails again.
    void retry_due() {
        if (waiting_.empty() || now() < next_try_) return;
        while (!waiting_.empty() && !stopping()) {
            Waiting next = std::move(waiting_.front());
            waiting_.pop_front();
            if (!deliver(std::move(next))) return;
        }
    }

    // The run ends with races still waiting: their keys are given back, so that the next start,
    // which reads every log again, offers them again.
    void give_back_waiting() noexcept {
        if (waiting_.empty()) return;
        for (const Waiting& w : waiting_) refs_.sent_keys->erase(w.race.raceKey);
        try {
            debug_log(std::to_string(waiting_.size()) +
                      " races still wait for their upload: offered again at the next start");
        } catch (...) {
            // Out of memory for the line.
        }
        waiting_.clear();
    }

    std::shared_ptr<EventSink> app_;
    const config::WatchConfig cfg_;
    const RunRefs refs_;
    const WatcherHooks hooks_;
    std::string active_season_;
    std::unordered_map<fs::path::string_type, FollowedFile> followed_;
    std::unordered_map<fs::path::string_type, std::set<std::string>> skip_reasons_;
    platform::ReadBuffer read_buffer_;
    bool first_pass_ = true;
    DeliveryJournal journal_;
    std::deque<Waiting> waiting_;
    Backoff backoff_;
    std::chrono::steady_clock::time_point next_try_{};
    backend::BackendError last_failure_;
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
