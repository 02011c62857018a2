#include "log_follower.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <unordered_set>

#include "entry_scan.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/watcher/log_window.hpp"
#include "zorvex/watcher/play_report.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;
using platform::debug_log;

// A buffer larger than this is given back after the scan that needed it.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;
// What a window of a whole read keeps of the one before: more than the block a later read
// checks, since a character cut by the end of the log is left out of what was read.
constexpr std::uint64_t kKeptTail = kCheckBlock + 8;
// Why a log or the folder is passed over while a call on it has not returned.
constexpr const char* kNoAnswer = "does not answer";

// Bytes that are not text are read as U+FFFD where the values are taken; a character cut by the
// end of the file may still be being written, so it waits for the next read.
std::string_view readable_part(std::string_view bytes) {
    return bytes.substr(0, bytes.size() - platform::incomplete_utf8_tail(bytes));
}

// The last entry of a file may still grow: what of it is settled is kept, and it is not taken
// before it is complete.
void follow_last_entry(FollowedFile& file, std::string_view entry, std::string_view text,
                       std::uint64_t from) {
    file.last_entry = from + static_cast<std::uint64_t>(entry.data() - text.data());
    file.last_progress = {};
    file.last_key.reset();
    follow_entry(file.last_progress, entry);
    file.last_pending = !entry_is_complete(entry);
}

// The metadata to keep for a read that found `size` bytes: what was asked before it, unless the
// file changed meanwhile; then a value that no later query gives, so the next same-size scan
// reads it again.
platform::FileMeta meta_of_read(const platform::FileMeta& asked, std::uint64_t size) {
    platform::FileMeta meta = asked;
    if (meta.size != size) {
        meta.size = size;
        meta.modified = INT64_MIN;
    }
    return meta;
}

}  // namespace

void LogFollower::scan() {
    struct PassOver {
        bool& first_pass;
        ~PassOver() { first_pass = false; }
    } pass_over{first_pass_};
    const fs::path dir = platform::path_from_text(seams_.cfg.ryujinx_log_dir);
    // A folder whose listing has not answered yet is not asked again: said once, it waits.
    if (stuck_listing_ && !*stuck_listing_) return;
    stuck_listing_.reset();
    struct Listing {
        std::vector<fs::path> entries;
        std::error_code error;
    };
    auto listing = std::make_shared<Listing>();
    // An entry that cannot be read ends the listing there; what was read so far is kept.
    const auto listed = bounded(
        dir, [listing, dir] { listing->entries = platform::list_folder(dir, listing->error); });
    if (!listed) {
        if (listed.stopped) return;
        stuck_listing_ = listed.finished;
        tell(seams_.app, FolderUnreadable{kNoAnswer});
        return;
    }
    if (listing->error) {
        tell(seams_.app, FolderUnreadable{listing->error.message()});
        return;
    }
    const std::vector<fs::path>& entries = listing->entries;
    if (first_pass_) tell(seams_.app, FolderListed{entries.size()});
    // Races that an ended run gave back after this one read their logs are offered now, not
    // only at the program's next start.
    if (const auto given_back = seams_.sent_keys.given_back(); given_back != given_back_) {
        given_back_ = given_back;
        if (!first_pass_) {
            debug_log("races a stopped run left waiting are read again");
            followed_.clear();
        }
    }
    bool read_any = false;
    for (const auto& log : query_logs(entries)) {
        if (seams_.stopping()) {
            buffer_->release();
            return;
        }
        try {
            read_any |= scan_file(log);
        } catch (const std::exception&) {
            // Out of memory for a huge file, most likely: it is skipped like a file that cannot
            // be read, and its size stays recorded.
            buffer_->release();
        }
        tell_known();
    }
    forget_missing(entries);
    // A grown file is read only from where its last read stopped, which takes little memory; a
    // buffer that a whole read made large is given back at once, and a quiet cycle gives back
    // any.
    if (!read_any || buffer_->capacity() > kKeptBufferBytes) buffer_->release();
    if (seams_.after_scan) {
        seams_.after_scan(ScanReport{read_any, buffer_->capacity(), followed_.size()});
    }
}

// The metadata of the logs among `entries`, asked on the reader's thread. A log whose query
// does not answer is left out, said once, and not asked again before that query has returned.
std::vector<LogFollower::Listed> LogFollower::query_logs(const std::vector<fs::path>& entries) {
    std::vector<fs::path> paths;
    for (const auto& entry : entries) {
        if (!is_log_file_name(entry.filename())) continue;
        if (const auto stuck = stuck_.find(entry.native()); stuck != stuck_.end()) {
            if (!*stuck->second) continue;
            stuck_.erase(stuck);
        }
        paths.push_back(entry);
    }
    std::vector<Listed> logs;
    for (std::size_t from = 0; from < paths.size();) {
        // The call fills its own slots, each before it moves on: those before `at` are done.
        struct Batch {
            std::vector<Listed> logs;
            std::atomic<std::size_t> at{0};
        };
        auto batch = std::make_shared<Batch>();
        batch->logs.resize(paths.size());
        batch->at = from;
        const auto queried = bounded({}, [batch, paths, from, hook = seams_.before_io] {
            for (std::size_t i = from; i < paths.size(); ++i) {
                batch->at = i;
                if (hook) hook(paths[i]);
                Listed& log = batch->logs[i];
                log.path = paths[i];
                log.meta = platform::query_file_meta(paths[i], log.error);
            }
            batch->at = paths.size();
        });
        if (queried.stopped) return {};
        // What was found before a log stopped answering is kept; the rest is asked after it.
        const std::size_t at = batch->at;
        for (std::size_t i = from; i < at; ++i) logs.push_back(std::move(batch->logs[i]));
        if (queried || at >= paths.size()) break;
        stuck_[paths[at].native()] = queried.finished;
        skipped(paths[at], kNoAnswer);
        from = at + 1;
    }
    return logs;
}

// Runs `call` on the reader's thread for at most the answer limit. `call` may outlive this
// follower: it must own all it touches.
LogFollower::Answer LogFollower::bounded(const fs::path& path, std::function<void()> call) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const IoWorker::Outcome outcome = io_.run(
        [call = std::move(call), finished, path, hook = seams_.before_io] {
            struct Mark {
                std::atomic<bool>& finished;
                ~Mark() { finished = true; }
            } mark{*finished};
            if (hook && !path.empty()) hook(path);
            call();
        },
        seams_.answer_limit, seams_.stopping);
    if (outcome == IoWorker::Outcome::done) return {true, false, finished};
    // The abandoned call may still write into the buffer: it keeps that one.
    buffer_ = std::make_shared<platform::ReadBuffer>();
    return {false, outcome == IoWorker::Outcome::stopped, finished};
}

// Reads part of a log on the reader's thread; nothing when the read fails (`failure` says why)
// or does not answer (`unanswered_` is set and the log is said to be skipped).
std::optional<platform::FileSlice> LogFollower::read_slice(const fs::path& path,
                                                           std::uint64_t head_bytes,
                                                           std::uint64_t from,
                                                           platform::ReadFailure* failure,
                                                           std::uint64_t length) {
    struct Read {
        std::optional<platform::FileSlice> slice;
        platform::ReadFailure failure;
    };
    auto read = std::make_shared<Read>();
    const auto answered = bounded(path, [read, buffer = buffer_, path, head_bytes, from, length] {
        read->slice = platform::read_file_slice(path, head_bytes, from, *buffer, kMaxLogBytes,
                                                &read->failure, length);
    });
    if (!answered) {
        unanswered_ = true;
        if (!answered.stopped) {
            stuck_[path.native()] = answered.finished;
            skipped(path, kNoAnswer);
        }
        return std::nullopt;
    }
    if (failure != nullptr) *failure = read->failure;
    return read->slice;
}

std::chrono::steady_clock::time_point LogFollower::now() const {
    return seams_.now ? seams_.now() : std::chrono::steady_clock::now();
}

// Races met again are said as one count per read, not one line each: a long session's log holds
// thousands, met at every growth.
void LogFollower::tell_known() {
    if (known_ == 0) return;
    debug_log("  → " + std::to_string(known_) + " already sent");
    known_ = 0;
}

// What was known of a log that is gone is forgotten: a file made again under its name is a new
// file, and the records of a folder that rotates its logs do not pile up.
void LogFollower::forget_missing(const std::vector<fs::path>& entries) {
    std::unordered_set<Key> listed;
    for (const auto& entry : entries) listed.insert(entry.native());
    std::erase_if(followed_, [&](const auto& file) { return !listed.contains(file.first); });
    std::erase_if(skip_reasons_, [&](const auto& file) { return !listed.contains(file.first); });
    std::erase_if(stuck_,
                  [&](const auto& file) { return *file.second && !listed.contains(file.first); });
}

// True when the file was read.
bool LogFollower::scan_file(const Listed& log) {
    const fs::path& path = log.path;
    // Keyed by the path's own bytes: two names that are not valid text would otherwise both
    // become the same "\uFFFD.log".
    const auto& key = path.native();
    if (!log.meta) {
        // Told by the bounded query itself: nothing here may wait on the file system.
        if (log.error == std::errc::is_a_directory) return false;  // no log
        skipped(path, "cannot get its size: " + log.error.message());
        return false;
    }
    const platform::FileMeta& meta = *log.meta;
    unanswered_ = false;
    const auto known = followed_.find(key);
    FollowedFile* file = known != followed_.end() ? &known->second : nullptr;
    bool settle = false;
    switch (plan_step(file, meta)) {
        case FileStep::skip:
            // Emptied: what was read of it is gone, and what comes is read from its start.
            if (file != nullptr) followed_.erase(known);
            return false;
        case FileStep::whole:
            break;
        case FileStep::growth:
            if (read_grown(path, meta, *file, false)) return was_read(key);
            if (unanswered_) return false;
            break;
        case FileStep::unchanged:
            // Nothing is read. An incomplete last entry is taken as it stands only once the log
            // can no longer grow: left alone for so long that the emulator has stopped. A newer
            // log is no such proof: two copies of the emulator may write at once.
            if (file->last_pending && now() - file->read_at >= kFinalQuiet) {
                settle = true;
                if (read_grown(path, meta, *file, settle)) return was_read(key);
                if (unanswered_) return false;
                break;
            }
            // Once quiet after growing, the log is read whole once, in windows: known races are
            // only counted, and a race changed in its middle goes out now rather than at the
            // next start. The wait for an incomplete last entry is not restarted by it.
            if (!file->grown_since_whole || now() - file->read_at < kWholeReadAfterGrowth) {
                return false;
            }
            if (read_whole(path, meta, false, file->read_at)) was_read(key);
            // Nothing was added to the log: no sign that the emulator writes there.
            return false;
    }
    // Only a file that was read is recorded: one that could not be read (locked by another
    // program, say) is tried again at the next scan, so its newest race is not left waiting for
    // a growth that may never come.
    if (read_whole(path, meta, settle)) was_read(key);
    return true;
}

bool LogFollower::was_read(const Key& key) {
    skip_reasons_.erase(key);
    return true;
}

// Tells once per file and reason that a log is not read, however many scans find it so.
void LogFollower::skipped(const fs::path& path, const std::string& reason) {
    if (!skip_reasons_[path.native()].insert(reason).second) return;
    tell(seams_.app, FileSkipped{platform::path_text(path.filename()), reason});
}

std::optional<LogFollower::Race> LogFollower::hand_up(std::string_view entry, std::size_t index) {
    auto race = seams_.on_entry(FoundEntry{entry, index, first_pass_});
    if (race && race->known) ++known_;
    return race;
}

// Reads the file from its first byte and keeps what a later read of its growth needs.
bool LogFollower::read_whole(const fs::path& path, const platform::FileMeta& meta, bool settle,
                             std::optional<std::chrono::steady_clock::time_point> read_at) {
    followed_.erase(path.native());
    platform::ReadFailure failure;
    const WindowReader read = [&](std::uint64_t head, std::uint64_t from, std::uint64_t length) {
        return read_slice(path, head, from, &failure, length);
    };
    // What a read that gave nothing leaves: a stop, a log that does not answer (said already),
    // or a failure said here.
    auto gave_nothing = [&] {
        if (seams_.stopping()) return true;
        if (!unanswered_) skipped(path, platform::describe(failure));
        return false;
    };
    std::optional<LastWindow> last;
    if (first_pass_) {
        // The count is told before the entries: a log larger than a window is counted first.
        std::size_t count = 0;
        last = read_in_windows(read, kReadWindow, kKeptTail, [&](std::string_view, std::size_t) {
            ++count;
            return !seams_.stopping();
        });
        if (!last) return gave_nothing();
        count += split_play_reports(readable_part(last->slice.body).substr(last->skip)).size();
        if (count != 0) tell(seams_.app, FileRead{platform::path_text(path.filename()), count});
        // A log of one window is not read twice.
        if (last->next_index != 0) last.reset();
    }
    FollowedFile file;
    if (!last) {
        last = read_in_windows(read, kReadWindow, kKeptTail,
                               [&](std::string_view entry, std::size_t index) {
                                   if (seams_.stopping()) return false;
                                   if (auto race = hand_up(entry, index)) {
                                       file.keys.push_back(std::move(race->key));
                                   }
                                   return true;
                               });
        if (!last) return gave_nothing();
    }
    const std::string_view text = readable_part(last->slice.body);
    const auto reports = split_play_reports(text.substr(last->skip));
    if (!reports.empty()) {
        follow_last_entry(file, reports.back(), text, last->from);
        file.entries_before_last = last->next_index + reports.size() - 1;
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (seams_.stopping()) return true;
        const bool is_last = i + 1 == reports.size();
        if (is_last && file.last_pending && !settle) break;
        auto race = hand_up(reports[i], last->next_index + i);
        if (!race) continue;
        if (is_last) {
            file.last_key = std::move(race->key);
        } else {
            file.keys.push_back(std::move(race->key));
        }
    }
    if (settle) file.last_pending = false;
    remember(file, last->slice, text, last->from);
    file.meta = meta_of_read(meta, last->slice.size);
    file.read_at = read_at && file.meta == meta ? *read_at : now();
    followed_.emplace(path.native(), std::move(file));
    return true;
}

// Reads only what was added since the last read, and gives the lines and events of a read from
// the first byte. False, with nothing reported, when it cannot: the part read before has
// changed, or a new race needs an entry that began before the part read now. With `settle`, the
// last entry is taken even if it is not complete.
bool LogFollower::read_grown(const fs::path& path, const platform::FileMeta& meta,
                             FollowedFile& file, bool settle) {
    SentKeys& sent_keys = seams_.sent_keys;
    const std::uint64_t end = file.read_end;
    std::uint64_t from = end - std::min<std::uint64_t>(end, kCheckBlock);
    // A marker may have been cut by the last read's end.
    std::uint64_t marker_from = end - std::min<std::uint64_t>(end, scan::kMarker.size() - 1);
    if (file.last_entry) {
        marker_from = std::max(marker_from, *file.last_entry);
        from = std::min(from, *file.last_entry + file.last_progress.resume);
        // An entry not taken yet is read whole when it is.
        if (file.last_pending) from = std::min(from, *file.last_entry);
    }
    from = std::min(from, marker_from);
    const auto slice = read_slice(path, kCheckBlock, from);
    if (!slice || !same_as_read(*slice, from, file)) return false;
    const std::string_view text = readable_part(slice->body);
    const std::string_view after = text.substr(marker_from - from);
    const auto added = split_play_reports(after);
    const std::size_t last_end =
        added.empty()
            ? text.size()
            : static_cast<std::size_t>(added.front().data() - text.data()) - scan::kMarker.size();

    // Decided before anything is reported: a new race in an entry not read whole now needs the
    // whole read. The keys of the entries before the last one are not looked up: a key the
    // delivery line gave back when it dropped a waiting race is meant for the next start, and
    // must not cost a read of the whole file.
    EntryProgress progress = file.last_progress;
    std::optional<std::string> last_key;
    std::string_view last_text;
    // The last entry waits until it is complete, unless a new entry has cut it off or the file
    // can no longer grow.
    bool last_waits = false;
    if (file.last_entry) {
        const std::size_t resume = static_cast<std::size_t>(
            std::min<std::uint64_t>(*file.last_entry + progress.resume - from, last_end));
        const EntrySummary summary = follow_entry(progress, text.substr(resume, last_end - resume));
        if (*file.last_entry >= from) {
            const auto begin = static_cast<std::size_t>(*file.last_entry - from);
            last_text = text.substr(begin, last_end - begin);
        }
        // A pending entry is read whole; one taken already was complete, and appending keeps
        // its object closed or its log line after it, so only a value running into the end
        // makes it wait again.
        const bool complete = file.last_pending ? entry_is_complete(last_text) : !progress.open;
        last_waits = !complete && added.empty() && !settle;
        if (!last_waits) last_key = race_key_of(summary, seams_.cfg);
        if (last_text.data() == nullptr && last_key && last_key != file.last_key &&
            !sent_keys.contains(*last_key)) {
            return false;
        }
    }

    // The races before the last entry are known: they are counted, not handed up again.
    known_ += file.keys.size();
    std::size_t index = file.entries_before_last;
    if (file.last_entry) {
        if (seams_.stopping()) return true;
        if (last_waits) {
            // Not taken yet.
        } else if (last_text.data() != nullptr) {
            auto race = hand_up(last_text, index);
            last_key = race ? std::optional<std::string>(std::move(race->key)) : std::nullopt;
        } else if (last_key) {
            // Known, as checked above: it is only counted.
            ++known_;
        }
        ++index;
    }
    if (added.empty()) {
        file.last_progress = progress;
        file.last_pending = last_waits;
        if (!last_waits) file.last_key = last_key;
    } else {
        if (file.last_entry) {
            ++file.entries_before_last;
            if (last_key) file.keys.push_back(*last_key);
        }
        follow_last_entry(file, added.back(), text, from);
        for (std::size_t i = 0; i < added.size(); ++i) {
            if (seams_.stopping()) return true;
            const bool last = i + 1 == added.size();
            if (last && file.last_pending && !settle) break;
            auto race = hand_up(added[i], index + i);
            if (last) {
                if (race) file.last_key = std::move(race->key);
            } else {
                ++file.entries_before_last;
                if (race) file.keys.push_back(std::move(race->key));
            }
        }
        if (settle) file.last_pending = false;
    }
    remember(file, *slice, text, from);
    file.meta = meta_of_read(meta, slice->size);
    file.read_at = now();
    if (!settle) file.grown_since_whole = true;
    return true;
}

}  // namespace zorvex::watcher
