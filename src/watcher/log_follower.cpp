#include "log_follower.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <unordered_set>

#include "entry_scan.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/watcher/play_report.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;
using platform::debug_log;

// A buffer larger than this is given back after the scan that needed it.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;
// How many "already sent" lines go to the debug log in one write.
constexpr std::size_t kToldAtOnce = 256;

// Bytes that are not text are read as U+FFFD where the values are taken; a character cut by the
// end of the file may still be being written, so it waits for the next read.
std::string_view readable_part(std::string_view bytes) {
    return bytes.substr(0, bytes.size() - platform::incomplete_utf8_tail(bytes));
}

// The last entry of a file may still grow: what of it is settled is kept, and it is not taken
// while a value in it runs into the end of what was read.
void follow_last_entry(FollowedFile& file, std::string_view entry, std::string_view text,
                       std::uint64_t from) {
    file.last_entry = from + static_cast<std::uint64_t>(entry.data() - text.data());
    file.last_progress = {};
    follow_entry(file.last_progress, entry);
    file.last_pending = file.last_progress.open;
}

}  // namespace

void LogFollower::scan() {
    struct PassOver {
        bool& first_pass;
        ~PassOver() { first_pass = false; }
    } pass_over{first_pass_};
    std::error_code ec;
    // An entry that cannot be read ends the listing there; what was read so far is kept.
    const std::vector<fs::path> entries =
        platform::list_folder(platform::path_from_text(seams_.cfg.ryujinx_log_dir), ec);
    if (ec) {
        tell(seams_.app, FolderUnreadable{ec.message()});
        return;
    }
    if (first_pass_) tell(seams_.app, FolderListed{entries.size()});
    bool read_any = false;
    for (const auto& entry : entries) {
        if (seams_.stopping()) {
            read_buffer_.release();
            return;
        }
        try {
            read_any |= scan_file(entry);
        } catch (const std::exception&) {
            // Out of memory for a huge file, most likely: it is skipped like a file that cannot
            // be read, and its size stays recorded.
            read_buffer_.release();
        }
    }
    forget_missing(entries);
    // A grown file is read only from where its last read stopped, which takes little memory; a
    // buffer that a whole read made large is given back at once, and a quiet cycle gives back
    // any.
    if (!read_any || read_buffer_.capacity() > kKeptBufferBytes) read_buffer_.release();
    if (seams_.after_scan) {
        seams_.after_scan(ScanReport{read_any, read_buffer_.capacity(), followed_.size()});
    }
}

// What was known of a log that is gone is forgotten: a file made again under its name is a new
// file, and the records of a folder that rotates its logs do not pile up.
void LogFollower::forget_missing(const std::vector<fs::path>& entries) {
    std::unordered_set<Key> listed;
    for (const auto& entry : entries) listed.insert(entry.native());
    std::erase_if(followed_, [&](const auto& file) { return !listed.contains(file.first); });
    std::erase_if(skip_reasons_, [&](const auto& file) { return !listed.contains(file.first); });
}

// True when the file was read.
bool LogFollower::scan_file(const fs::path& path) {
    if (!is_log_file_name(path.filename())) return false;
    std::error_code ec;
    const auto queried = platform::query_file_size(path, ec);
    // Keyed by the path's own bytes: two names that are not valid text would otherwise both
    // become the same "\uFFFD.log".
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
    // program, say) is tried again at the next scan, so its newest race is not left waiting for
    // a growth that may never come.
    if (read_whole(path, settle)) was_read(key);
    return true;
}

bool LogFollower::was_read(const Key& key) {
    skip_reasons_.erase(key);
    return true;
}

// Whether the log of unchanged size is still the file read before, with the same bytes at the
// start and the end of what was read.
bool LogFollower::still_as_read(const fs::path& path, const FollowedFile& file) {
    const std::uint64_t from = check_from(file);
    const auto slice =
        platform::read_file_slice(path, kCheckBlock, from, read_buffer_, kMaxLogBytes);
    return slice && same_as_read(*slice, from, file);
}

// Tells once per file and reason that a log is not read, however many scans find it so.
void LogFollower::skipped(const fs::path& path, const std::string& reason) {
    if (!skip_reasons_[path.native()].insert(reason).second) return;
    tell(seams_.app, FileSkipped{platform::path_text(path.filename()), reason});
}

std::optional<std::string> LogFollower::hand_up(std::string_view entry, std::size_t index) {
    return seams_.on_entry(FoundEntry{entry, index, first_pass_});
}

// Reads the file from its first byte and keeps what a later read of its growth needs.
bool LogFollower::read_whole(const fs::path& path, bool settle) {
    followed_.erase(path.native());
    platform::ReadFailure failure;
    const auto slice = platform::read_file_slice(path, 0, 0, read_buffer_, kMaxLogBytes, &failure);
    if (!slice) {
        skipped(path, platform::describe(failure));
        return false;
    }
    const std::string_view text = readable_part(slice->body);
    const auto reports = split_play_reports(text);
    if (first_pass_ && !reports.empty()) {
        tell(seams_.app, FileRead{platform::path_text(path.filename()), reports.size()});
    }
    FollowedFile file;
    if (!reports.empty()) {
        follow_last_entry(file, reports.back(), text, 0);
        file.entries_before_last = reports.size() - 1;
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (seams_.stopping()) return true;
        const bool last = i + 1 == reports.size();
        if (last && file.last_pending && !settle) break;
        auto key = hand_up(reports[i], i);
        if (!last && key) file.keys.push_back(std::move(*key));
    }
    if (settle) file.last_pending = false;
    remember(file, *slice, text, 0);
    followed_.emplace(path.native(), std::move(file));
    return true;
}

// Reads only what was added since the last read, and gives the lines and events of a read from
// the first byte. False, with nothing reported, when it cannot: the part read before has
// changed, or a new race needs an entry that began before the part read now. With `settle`, the
// last entry is taken even if a value in it runs into the end.
bool LogFollower::read_grown(const fs::path& path, FollowedFile& file, bool settle) {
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
    const auto slice =
        platform::read_file_slice(path, kCheckBlock, from, read_buffer_, kMaxLogBytes);
    if (!slice || !same_as_read(*slice, from, file)) return false;
    const std::string_view text = readable_part(slice->body);
    const std::string_view after = text.substr(marker_from - from);
    const auto added = split_play_reports(after);
    const std::size_t last_end =
        added.empty()
            ? text.size()
            : static_cast<std::size_t>(added.front().data() - text.data()) - scan::kMarker.size();

    // Decided before anything is reported: a known race that is somehow missing from the sent
    // keys, or a new race in an entry not read whole now, needs the whole read.
    for (const auto& key : file.keys) {
        if (!sent_keys.contains(key)) return false;
    }
    EntryProgress progress = file.last_progress;
    std::optional<std::string> last_key;
    std::string_view last_text;
    // The last entry waits while a value in it runs into the end, unless a new entry has cut it
    // off or the file was left alone long enough.
    bool last_waits = false;
    if (file.last_entry) {
        const std::size_t resume = static_cast<std::size_t>(
            std::min<std::uint64_t>(*file.last_entry + progress.resume - from, last_end));
        const EntrySummary summary = follow_entry(progress, text.substr(resume, last_end - resume));
        last_waits = progress.open && added.empty() && !settle;
        if (!last_waits) last_key = race_key_of(summary, seams_.cfg);
        if (*file.last_entry >= from) {
            const auto begin = static_cast<std::size_t>(*file.last_entry - from);
            last_text = text.substr(begin, last_end - begin);
        } else if (last_key && !sent_keys.contains(*last_key)) {
            return false;
        }
    }

    // A long session's log holds hundreds of known races, each told again at every growth: they
    // go out in batches, one opening of the debug log each, not one per line.
    std::vector<std::string> told;
    for (std::size_t i = 0; i < file.keys.size(); ++i) {
        told.push_back("  → already sent: " + file.keys[i]);
        if (told.size() < kToldAtOnce && i + 1 < file.keys.size()) continue;
        if (seams_.stopping()) return true;
        platform::debug_log_lines(told);
        told.clear();
    }
    std::size_t index = file.entries_before_last;
    if (file.last_entry) {
        if (seams_.stopping()) return true;
        if (last_waits) {
            // Not taken yet.
        } else if (last_text.data() != nullptr) {
            last_key = hand_up(last_text, index);
        } else if (last_key) {
            // Known, as checked above: it is only told again.
            if (!sent_keys.insert(*last_key)) debug_log("  → already sent: " + *last_key);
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
            if (seams_.stopping()) return true;
            const bool last = i + 1 == added.size();
            if (last && file.last_pending) break;
            auto key = hand_up(added[i], index + i);
            if (!last) {
                ++file.entries_before_last;
                if (key) file.keys.push_back(std::move(*key));
            }
        }
    }
    remember(file, *slice, text, from);
    return true;
}

}  // namespace zorvex::watcher
