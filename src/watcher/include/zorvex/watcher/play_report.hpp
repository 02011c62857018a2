#pragma once
// Reading race results out of the emulator's PlayReport log entries. Pure functions, no I/O,
// safe on any thread. No regular expression is used: a scanner gives the leftmost-match results
// of the field patterns  "Name"\s*:\s*"([^"]+)"  and  "Name"\s*:\s*([0-9]+)  with \s the Unicode
// White_Space set.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvex/config/watch_config.hpp"
#include "zorvex/watcher/civil_time.hpp"

namespace zorvex::watcher {

// One accepted race. Owns all its text.
struct RaceReport {
    std::string raceKey;
    std::string tournamentId;
    std::string seasonId;
    std::string playerName;
    std::string mode;
    std::string rule;
    std::string engine;
    std::string course;
    std::int32_t raceNo = 0;
    std::int32_t rank = 0;
    std::int32_t points = 0;
    std::string driver;
    std::string body;
    std::string tire;
    std::string wing;
    std::string finishReason;
    std::string beginTimeRaw;
    std::string endTimeRaw;
    double raceTimeSec = 0.0;
    std::int64_t raceTimeMs = 0;
    std::string createdAtIso;

    bool operator==(const RaceReport&) const = default;
};

// The entry texts of one file, in file order: the pieces after each "PlayReport log:" marker.
// The views point into `file_text`.
std::vector<std::string_view> split_play_reports(std::string_view file_text);

// The text value of the first matching occurrence of "name", or "Unknown".
std::string extract_text(std::string_view entry, std::string_view name);
// The numeric value of the first matching occurrence; 0 when absent or too large for the width.
std::int64_t extract_i64(std::string_view entry, std::string_view name);
std::int32_t extract_i32(std::string_view entry, std::string_view name);

// The values the watcher shows for every entry, read in one pass.
struct EntrySummary {
    std::string mode;           // "Unknown" when absent
    std::string course;         // "Unknown" when absent
    std::string finish_reason;  // "Unknown" when absent
    std::int32_t rank = 0;
    std::int64_t end_time = 0;

    bool operator==(const EntrySummary&) const = default;
};
EntrySummary summarize_entry(std::string_view entry);

// A finished race of mode Local or Offline, or nothing. Reads the clock for createdAtIso.
std::optional<RaceReport> parse_race_report(std::string_view entry, const config::WatchConfig& cfg,
                                            std::string_view season_id);

// The summary and the race of one entry from a single pass over it: the same results as
// summarize_entry and parse_race_report, for the price of one scan.
struct EntryReading {
    EntrySummary summary;
    std::optional<RaceReport> race;
};
EntryReading read_entry(std::string_view entry, const config::WatchConfig& cfg,
                        std::string_view season_id);

// The key of the race in an entry with this summary, or nothing when parse_race_report rejects
// the entry: the same tests and the same key, from the summary values alone.
std::optional<std::string> race_key_of(const EntrySummary& summary, const config::WatchConfig& cfg);

// The last entry of a log that is still being written grows at its end. Appending text can
// change a field's value only where a match runs into the end of the text so far, so once that
// cannot happen the value is settled, and a later read of the grown entry starts at `resume`.
struct EntryProgress {
    EntrySummary values;  // the settled fields' values; the others hold their defaults
    unsigned settled = 0;
    std::size_t resume = 0;  // offset in the entry text where the next read starts
    // After the last read: a value of one of the fields that make a race's key or its document
    // runs into the end of the text read so far (see value_runs_into_end).
    bool open = false;
};

// Reads `rest`, the entry's text from `progress.resume` to where it ends now, and returns the
// summary of the whole entry as it stands: what summarize_entry gives for the whole text.
EntrySummary follow_entry(EntryProgress& progress, std::string_view rest);

// Whether text appended to `entry` could still change the value of a field that makes a race's
// key or its document: the field's match, or an attempt at one, runs into the end ("EndTime":
// 2026 may go on with more digits, "Course": "Rainb may be closed later, a closing quote at the
// end may open a field's name). A field that has not begun is not looked at here: see
// entry_is_complete.
bool value_runs_into_end(std::string_view entry);

// Whether `entry`, the text after a marker up to where the log ends now, is written to its end:
// its report object (from the first opening brace) has closed, or a log line begins after it,
// and no value runs into the end. The emulator may write an entry in pieces with pauses
// between them, so a missing field or brace means more is to come. The watcher does not take
// the last entry of a log before this holds, unless the log can no longer grow.
bool entry_is_complete(std::string_view entry);

}  // namespace zorvex::watcher
