#include "zorvex/watcher/play_report.hpp"

#include <bit>
#include <cstring>

#include "entry_scan.hpp"
#include "race_rules.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::watcher {
// The scanner's fields, kinds and values are read here at every turn.
using namespace scan;

namespace {

constexpr unsigned kSummaryFields =
    bit(kMode) | bit(kCourse) | bit(kFinishReason) | bit(kRank) | bit(kEndTime);

inline std::string text_or_unknown(const FieldValue& v) {
    return v.found ? std::string(v.text) : std::string(kUnknown);
}

std::string_view text_or_unknown(const FieldValues& v, Field f) noexcept {
    return v.has(f) ? v.text[f] : kUnknown;
}

}  // namespace

std::vector<std::string_view> split_play_reports(std::string_view file_text) {
    std::vector<std::string_view> entries;
    const char* const end = file_text.data() + file_text.size();
    const char* marker = find_marker(file_text.data(), end);
    while (marker != nullptr) {
        const char* body = marker + kMarker.size();
        const char* next = find_marker(body, end);
        const char* stop = next != nullptr ? next : end;
        entries.emplace_back(body, static_cast<std::size_t>(stop - body));
        marker = next;
    }
    return entries;
}

std::string extract_text(std::string_view entry, std::string_view name) {
    return text_or_unknown(find_field(entry, name, Kind::text));
}

std::int64_t extract_i64(std::string_view entry, std::string_view name) {
    return find_field(entry, name, Kind::i64).number;
}

std::int32_t extract_i32(std::string_view entry, std::string_view name) {
    return static_cast<std::int32_t>(find_field(entry, name, Kind::i32).number);
}

namespace {

EntrySummary summary_from(const FieldValues& v) {
    EntrySummary s;
    s.mode = platform::to_utf8_text(text_or_unknown(v, kMode));
    s.course = platform::to_utf8_text(text_or_unknown(v, kCourse));
    s.finish_reason = platform::to_utf8_text(text_or_unknown(v, kFinishReason));
    s.rank = static_cast<std::int32_t>(v.number_or_zero(kRank));
    s.end_time = v.number_or_zero(kEndTime);
    return s;
}

// The tests run in their documented order on values fetched beforehand, which gives the same
// outcome as looking each field up when its test comes.
std::optional<RaceReport> race_from(const FieldValues& v, const config::WatchConfig& cfg,
                                    std::string_view season_id) {
    auto text = [&](Field f) { return text_or_unknown(v, f); };
    // A log may hold bytes that are not text; a value keeps them as U+FFFD.
    auto owned = [&](Field f) { return platform::to_utf8_text(text_or_unknown(v, f)); };

    const std::string_view mode = text(kMode);
    const std::int64_t begin_time = v.number_or_zero(kBeginTime);
    const std::int64_t end_time = v.number_or_zero(kEndTime);
    const std::string_view course = text(kCourse);
    const auto rank = static_cast<std::int32_t>(v.number_or_zero(kRank));
    if (!is_finished_race(mode, text(kFinishReason), end_time, course, rank)) return std::nullopt;

    RaceReport r;
    r.endTimeRaw = std::to_string(end_time);
    if (begin_time >= 1) r.beginTimeRaw = std::to_string(begin_time);
    r.raceTimeMs = race_time_ms(begin_time, end_time, v.number_or_zero(kRunTimeFrame));
    r.raceTimeSec = static_cast<double>(r.raceTimeMs) / 1000.0;

    r.mode = mode;
    r.finishReason = "Finish";
    r.course = platform::to_utf8_text(course);
    r.rank = rank;
    r.raceNo = static_cast<std::int32_t>(v.number_or_zero(kRaceNo));
    r.points = static_cast<std::int32_t>(v.number_or_zero(kPoints));

    r.raceKey = race_key(cfg, r.endTimeRaw, r.course);
    r.tournamentId = cfg.tournament_id;
    r.seasonId = season_id;
    r.playerName = cfg.player_name;

    r.rule = owned(kRule);
    r.engine = owned(kEngine);
    r.driver = owned(kDriver);
    r.body = owned(kBody);
    r.tire = owned(kTire);
    r.wing = owned(kWing);
    r.createdAtIso = format_created_at(now_unix_nanoseconds());
    return r;
}

}  // namespace

EntrySummary summarize_entry(std::string_view entry) {
    return summary_from(
        scan_fields(entry, kSummaryFields, [](Field, const FieldValues&) { return false; }));
}

std::optional<RaceReport> parse_race_report(std::string_view entry, const config::WatchConfig& cfg,
                                            std::string_view season_id) {
    // The pass ends early once a value fails its test, since the entry is rejected whatever else
    // it holds.
    const FieldValues v = scan_fields(entry, kAllFields, [](Field f, const FieldValues& read) {
        switch (f) {
            case kMode:
                return !is_race_mode(read.text[f]);
            case kFinishReason:
                return !is_finish(read.text[f]);
            case kCourse:
                return !is_known_course(read.text[f]);
            case kEndTime:
                return !has_end_time(read.number[f]);
            case kRank:
                return !has_rank(read.number[f]);
            default:
                return false;
        }
    });
    return race_from(v, cfg, season_id);
}

EntryReading read_entry(std::string_view entry, const config::WatchConfig& cfg,
                        std::string_view season_id) {
    const FieldValues v =
        scan_fields(entry, kAllFields, [](Field, const FieldValues&) { return false; });
    return {summary_from(v), race_from(v, cfg, season_id)};
}

std::optional<std::string> race_key_of(const EntrySummary& s, const config::WatchConfig& cfg) {
    if (!is_finished_race(s.mode, s.finish_reason, s.end_time, s.course, s.rank)) {
        return std::nullopt;
    }
    return race_key(cfg, std::to_string(s.end_time), s.course);
}

namespace {

// Steps over white space; null when it runs into the end, or stops where a longer white-space
// character may still be completed by text appended later.
const char* skip_white_space_before_end(const char* p, const char* end) noexcept {
    p = skip_white_space(p, end);
    if (p == end) return nullptr;
    if (end - p < 3 && static_cast<unsigned char>(*p) >= 0xC2) return nullptr;
    return p;
}

// Whether a match attempt of some field name at the quote q reaches the end of the text, so
// that appended text could still make it match or change its value.
bool runs_into_end(const char* q, const char* end) noexcept {
    const auto* close =
        static_cast<const char*>(std::memchr(q + 1, '"', static_cast<std::size_t>(end - q - 1)));
    if (close == nullptr) return true;
    const char* p = skip_white_space_before_end(close + 1, end);
    if (p == nullptr) return true;
    if (*p != ':') return false;
    p = skip_white_space_before_end(p + 1, end);
    if (p == nullptr) return true;
    if (*p == '"') {
        return std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)) == nullptr;
    }
    if (static_cast<unsigned>(*p - '0') > 9) return false;
    while (p != end && static_cast<unsigned>(*p - '0') <= 9) ++p;
    return p == end;
}

// The earliest place in `text` where a match can still start or change as text is appended.
// Such a match holds at most three quotes (the name's two and a text value's opening one), so it
// starts at one of the last three quotes; with none of them, only new text can hold a match.
std::size_t unsettled_from(std::string_view text) noexcept {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    std::size_t from = text.size();
    int quotes = 0;
    for (const char* p = end; p != begin && quotes < 3;) {
        if (*--p != '"') continue;
        ++quotes;
        if (runs_into_end(p, end)) from = static_cast<std::size_t>(p - begin);
    }
    return from;
}

// The fields whose match attempt at the quote q reaches the end of the text, so that appended
// text could still make that field match there or change the value it matches.
unsigned fields_open_at(const char* q, const char* end) noexcept {
    const char* name = q + 1;
    const auto* close =
        static_cast<const char*>(std::memchr(name, '"', static_cast<std::size_t>(end - name)));
    if (close == nullptr) {
        // The name is cut: every field it may still become.
        const std::string_view part(name, static_cast<std::size_t>(end - name));
        unsigned fields = 0;
        for (unsigned f = 0; f < kFieldCount; ++f) {
            if (kFieldNames[f].starts_with(part)) fields |= 1u << f;
        }
        return fields;
    }
    const Field f = field_named(name, static_cast<std::size_t>(close - name));
    if (f == kNoField) return 0;
    auto more_may_come = [end](const char* p) {
        return p == end || white_space_may_follow(p, end);
    };
    const char* p = skip_white_space(close + 1, end);
    if (more_may_come(p)) return bit(f);
    if (*p != ':') return 0;
    p = skip_white_space(p + 1, end);
    if (more_may_come(p)) return bit(f);
    if (kFieldKinds[f] == Kind::text) {
        if (*p != '"') return 0;
        // Closed already, the value is a match or an empty text that never matches.
        return std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)) == nullptr ? bit(f)
                                                                                         : 0;
    }
    if (static_cast<unsigned>(*p - '0') > 9) return 0;
    while (p != end && static_cast<unsigned>(*p - '0') <= 9) ++p;
    return p == end ? bit(f) : 0;
}

// Whether, in `text`, a field of `unsettled` that has no match before it has an attempt that
// runs into the end. `v` holds the matches found in `text`.
bool any_value_runs_into_end(std::string_view text, unsigned unsettled,
                             const FieldValues& v) noexcept {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    int quotes = 0;
    for (const char* p = end; p != begin && quotes < 3;) {
        if (*--p != '"') continue;
        ++quotes;
        for (unsigned fields = fields_open_at(p, end) & unsettled; fields != 0;
             fields &= fields - 1) {
            const auto f = static_cast<Field>(std::countr_zero(fields));
            if (!v.has(f) || v.at[f] >= p) return true;
        }
    }
    return false;
}

void set_summary_field(EntrySummary& s, Field f, const FieldValues& v) {
    switch (f) {
        case kMode:
            s.mode = platform::to_utf8_text(text_or_unknown(v, f));
            break;
        case kCourse:
            s.course = platform::to_utf8_text(text_or_unknown(v, f));
            break;
        case kFinishReason:
            s.finish_reason = platform::to_utf8_text(text_or_unknown(v, f));
            break;
        case kRank:
            s.rank = static_cast<std::int32_t>(v.number_or_zero(f));
            break;
        case kEndTime:
            s.end_time = v.number_or_zero(f);
            break;
        default:
            break;
    }
}

}  // namespace

EntrySummary follow_entry(EntryProgress& progress, std::string_view rest) {
    EntrySummary now = progress.values;
    const unsigned wanted = kAllFields & ~progress.settled;
    const std::size_t unsettled = unsettled_from(rest);
    if (wanted == 0) {
        // Every value is settled: nothing appended can change the entry's race.
        progress.open = false;
        progress.resume += unsettled;
        return now;
    }
    const FieldValues v =
        scan_fields(rest, wanted, [](Field, const FieldValues&) { return false; });
    for (unsigned f = 0; f < kFieldCount; ++f) {
        const auto field = static_cast<Field>(f);
        if ((wanted & bit(field)) == 0) continue;
        set_summary_field(now, field, v);
        if (v.has(field) && static_cast<std::size_t>(v.at[f] - rest.data()) < unsettled) {
            set_summary_field(progress.values, field, v);
            progress.settled |= bit(field);
        }
    }
    progress.open = any_value_runs_into_end(rest, wanted, v);
    progress.resume += unsettled;
    return now;
}

bool value_runs_into_end(std::string_view entry) {
    EntryProgress progress;
    follow_entry(progress, entry);
    return progress.open;
}

namespace {

// Whether a log line begins at p: the emulator's lines start with the time since its start,
// "hh:mm:ss.mmm |".
bool log_line_at(const char* p, const char* end) noexcept {
    constexpr std::string_view kShape = "00:00:00.000 |";
    if (static_cast<std::size_t>(end - p) < kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const char c = p[i];
        if (kShape[i] == '0' ? static_cast<unsigned>(c - '0') > 9 : c != kShape[i]) return false;
    }
    return true;
}

// Whether the object that opens at the first brace of `entry` closes in it. Braces inside
// quoted texts do not count; a backslash there escapes the next byte.
bool object_closes(std::string_view entry) noexcept {
    const std::size_t open = entry.find('{');
    if (open == std::string_view::npos) return false;
    std::size_t depth = 0;
    bool quoted = false;
    for (std::size_t i = open; i < entry.size(); ++i) {
        const char c = entry[i];
        if (quoted) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return true;
        }
    }
    return false;
}

bool log_line_follows(std::string_view entry) noexcept {
    const char* const end = entry.data() + entry.size();
    for (const char* p = entry.data(); p != end;) {
        const auto* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (nl == nullptr) return false;
        p = nl + 1;
        if (log_line_at(p, end)) return true;
    }
    return false;
}

}  // namespace

bool entry_is_complete(std::string_view entry) {
    return (object_closes(entry) || log_line_follows(entry)) && !value_runs_into_end(entry);
}

}  // namespace zorvex::watcher
