#include "zorvex/watcher/play_report.hpp"

#include "zorvex/platform/text_file.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvex::watcher {
namespace {

constexpr std::string_view kMarker = "PlayReport log:";
constexpr std::string_view kUnknown = "Unknown";

enum class Kind : std::uint8_t { text, i32, i64 };

// The length of the White_Space character that starts at p, or 0. The input is valid UTF-8, so
// a lead byte tells the length; continuation bytes are still bounds-checked so that malformed
// text can never be read past its end.
inline std::size_t white_space_length(const char* p, const char* end) noexcept {
    const auto b0 = static_cast<unsigned char>(*p);
    if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 < 0xC2) return 0;
    if (end - p < 2) return 0;
    const auto b1 = static_cast<unsigned char>(p[1]);
    if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    if (b0 < 0xE1 || b0 > 0xE3 || end - p < 3) return 0;
    const auto b2 = static_cast<unsigned char>(p[2]);
    switch (b0) {
        case 0xE1:  // U+1680
            return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
        case 0xE2:
            if (b1 == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
                return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3
                                                                                              : 0;
            }
            return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
        default:                                        // 0xE3: U+3000
            return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    }
}

inline const char* skip_white_space(const char* p, const char* end) noexcept {
    while (p != end) {
        const std::size_t n = white_space_length(p, end);
        if (n == 0) break;
        p += n;
    }
    return p;
}

struct FieldValue {
    bool found = false;
    std::string_view text;    // Kind::text
    std::int64_t number = 0;  // numeric kinds; 0 when the digits overflow the width
};

// Matches  \s*:\s*  and then a value of the given kind at p, which is just after the closing
// quote of a field name. The classes on either side of every step are disjoint, so the greedy
// match is the only one and no backtracking is needed.
[[gnu::always_inline]] inline bool match_tail(const char* p, const char* end, Kind kind,
                                              std::string_view& text,
                                              std::int64_t& number) noexcept {
    p = skip_white_space(p, end);
    if (p == end || *p != ':') return false;
    p = skip_white_space(p + 1, end);
    if (p == end) return false;
    if (kind == Kind::text) {
        if (*p != '"') return false;
        const char* begin = p + 1;
        const auto* close = static_cast<const char*>(
            std::memchr(begin, '"', static_cast<std::size_t>(end - begin)));
        if (close == nullptr || close == begin) return false;
        text = std::string_view(begin, static_cast<std::size_t>(close - begin));
        return true;
    }
    if (static_cast<unsigned>(*p - '0') > 9) return false;
    const std::uint64_t limit =
        kind == Kind::i32 ? static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                          : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    // The digits after an overflow are never looked at: the match stands with the value 0.
    for (; p != end; ++p) {
        const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (d > 9) break;
        if (value > (limit - d) / 10) {
            value = 0;
            break;
        }
        value = value * 10 + d;
    }
    number = static_cast<std::int64_t>(value);
    return true;
}

// Leftmost match of the pattern for one field of any name. Every double quote is a candidate
// start, overlapping ones included, so names holding quotes behave as the literal pattern does.
FieldValue find_field(std::string_view entry, std::string_view name, Kind kind) noexcept {
    FieldValue out;
    const char* p = entry.data();
    const char* const end = p + entry.size();
    const std::size_t need = name.size() + 2;
    while (static_cast<std::size_t>(end - p) >= need) {
        p = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (p == nullptr || static_cast<std::size_t>(end - p) < need) break;
        if (p[need - 1] == '"' &&
            (name.empty() || std::memcmp(p + 1, name.data(), name.size()) == 0) &&
            match_tail(p + need, end, kind, out.text, out.number)) {
            out.found = true;
            return out;
        }
        ++p;
    }
    return out;
}

// The fields of a race entry. None of the names holds a double quote, so at a given quote the
// only name that can start there is the text up to the next quote: one pass over the quotes
// finds the leftmost match of every wanted field at once.
enum Field : unsigned {
    kMode,
    kFinishReason,
    kBeginTime,
    kEndTime,
    kRunTimeFrame,
    kCourse,
    kRank,
    kRaceNo,
    kPoints,
    kRule,
    kEngine,
    kDriver,
    kBody,
    kTire,
    kWing,
    kFieldCount,
    kNoField = kFieldCount,
};

constexpr std::array<Kind, kFieldCount> kFieldKinds = {
    Kind::text, Kind::text, Kind::i64,  Kind::i64,  Kind::i64,  Kind::text, Kind::i32,  Kind::i32,
    Kind::i32,  Kind::text, Kind::text, Kind::text, Kind::text, Kind::text, Kind::text,
};

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "Mode",   "FinishReason", "BeginTime", "EndTime", "RunTimeFrame", "Course", "Rank", "RaceNo",
    "Points", "Rule",         "Engine",    "Driver",  "Body",         "Tire",   "Wing",
};

// Most quote pairs enclose values or the text between two fields; a length filter turns most of
// them away, and a hash of the first two letters and the length leaves one name to compare.
// Three overlapping 4-byte words cover any name of 4 to 12 bytes, so the compare needs no loop
// and reads nothing beyond the name.
constexpr std::uint32_t kNameLengths = 1u << 4 | 1u << 6 | 1u << 7 | 1u << 9 | 1u << 12;

constexpr unsigned name_hash(char c0, char c1, std::size_t n) noexcept {
    return (static_cast<unsigned char>(c0) + 17u * static_cast<unsigned char>(c1) +
            static_cast<unsigned>(n)) &
           31u;
}
constexpr std::size_t middle_word(std::size_t n) noexcept {
    return n - 4 < 4 ? n - 4 : 4;
}
constexpr std::uint32_t word_at(std::string_view s, std::size_t at) noexcept {
    return std::bit_cast<std::uint32_t>(
        std::array<char, 4>{s[at], s[at + 1], s[at + 2], s[at + 3]});
}
inline std::uint32_t load_word(const char* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

struct NameSlot {
    std::uint32_t first = 0, middle = 0, last = 0;
    std::size_t length = 0;  // 0: no name hashes here
    Field field = kNoField;
};

constexpr std::array<NameSlot, 32> kNameSlots = [] {
    std::array<NameSlot, 32> slots{};
    for (unsigned f = 0; f < kFieldCount; ++f) {
        const std::string_view name = kFieldNames[f];
        NameSlot& slot = slots[name_hash(name[0], name[1], name.size())];
        if (slot.length != 0) throw "two field names share a hash slot";
        slot = {word_at(name, 0), word_at(name, middle_word(name.size())),
                word_at(name, name.size() - 4), name.size(), static_cast<Field>(f)};
    }
    return slots;
}();

[[gnu::always_inline]] inline Field field_named(const char* s, std::size_t n) noexcept {
    if (n >= 32 || (kNameLengths >> n & 1u) == 0) return kNoField;
    const NameSlot& slot = kNameSlots[name_hash(s[0], s[1], n)];
    const std::uint32_t diff = (load_word(s) ^ slot.first) |
                               (load_word(s + middle_word(n)) ^ slot.middle) |
                               (load_word(s + n - 4) ^ slot.last);
    return slot.length == n && diff == 0 ? slot.field : kNoField;
}

// Only the members of found fields are written: the scan runs twice per entry and clearing
// fifteen values each time costs more than the scan of a short entry.
struct FieldValues {
    unsigned found = 0;
    std::array<std::string_view, kFieldCount> text;
    std::array<std::int64_t, kFieldCount> number;
    std::array<const char*, kFieldCount> at;  // where each found match starts

    bool has(Field f) const noexcept { return (found >> f & 1u) != 0; }
    std::string_view text_or_unknown(Field f) const noexcept { return has(f) ? text[f] : kUnknown; }
    std::int64_t number_or_zero(Field f) const noexcept { return has(f) ? number[f] : 0; }
};

constexpr unsigned bit(Field f) {
    return 1u << f;
}
constexpr unsigned kSummaryFields =
    bit(kMode) | bit(kCourse) | bit(kFinishReason) | bit(kRank) | bit(kEndTime);
constexpr unsigned kAllFields = (1u << kFieldCount) - 1;

// Every field name starts with a capital between B and W; a quote followed by anything else
// cannot open one.
constexpr bool may_start_name(char c) noexcept {
    return c >= 'B' && c <= 'W';
}

// For the 64 bytes at p: a bit for every double quote, and a bit for every double quote that is
// followed by a byte that may start a name (p[64] must be readable).
struct QuoteMasks {
    std::uint64_t quotes;
    std::uint64_t openers;
};

inline QuoteMasks quote_masks(const char* p) noexcept {
    QuoteMasks m{0, 0};
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i below = _mm_set1_epi8('B' - 1);
    const __m128i above = _mm_set1_epi8('W' + 1);
    for (int i = 0; i < 4; ++i) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i + 1));
        // Signed compares: bytes of 0x80 and above are negative and never in range.
        const __m128i capital =
            _mm_and_si128(_mm_cmpgt_epi8(next, below), _mm_cmplt_epi8(next, above));
        const __m128i is_quote = _mm_cmpeq_epi8(here, quote);
        m.quotes |=
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(is_quote)))
            << (16 * i);
        m.openers |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                         _mm_movemask_epi8(_mm_and_si128(is_quote, capital))))
                     << (16 * i);
    }
#else
    for (int i = 0; i < 64; ++i) {
        const bool q = p[i] == '"';
        m.quotes |= static_cast<std::uint64_t>(q) << i;
        m.openers |= static_cast<std::uint64_t>(q && may_start_name(p[i + 1])) << i;
    }
#endif
    return m;
}

// Visits, 64 bytes at a time, only the quotes that may open a name, each with the quote that
// follows it: a log entry holds a quote every dozen bytes or so, too often for a memchr call per
// quote to pay. `stop(f, value)` may end the scan once field f is read, when its value already
// decides the outcome.
template <class Stop>
FieldValues scan_fields(std::string_view entry, unsigned wanted, Stop stop) noexcept {
    FieldValues values;
    unsigned pending = wanted;
    const char* base = entry.data();
    const char* const end = base + entry.size();
    // False when the scan can end.
    auto visit = [&](const char* open, const char* close) __attribute__((always_inline)) {
        const char* name = open + 1;
        const Field f = field_named(name, static_cast<std::size_t>(close - name));
        if (f != kNoField && (pending & bit(f)) != 0 &&
            match_tail(close + 1, end, kFieldKinds[f], values.text[f], values.number[f])) {
            pending &= ~bit(f);
            values.found |= bit(f);
            values.at[f] = open;
            if (pending == 0 || stop(f, values)) return false;
        }
        return true;
    };
    auto next_quote = [&](const char* from) {
        return static_cast<const char*>(
            std::memchr(from, '"', static_cast<std::size_t>(end - from)));
    };
    for (; end - base > 64; base += 64) {
        const QuoteMasks m = quote_masks(base);
        for (std::uint64_t openers = m.openers; openers != 0; openers &= openers - 1) {
            const int at = std::countr_zero(openers);
            // The closing quote of one name may open the next, so every quote counts here.
            const std::uint64_t later = m.quotes >> at >> 1;
            const char* close =
                later != 0 ? base + at + 1 + std::countr_zero(later) : next_quote(base + 64);
            if (close == nullptr || !visit(base + at, close)) return values;
        }
    }
    for (; base != end; ++base) {
        if (*base != '"' || base + 1 == end || !may_start_name(base[1])) continue;
        const char* close = next_quote(base + 1);
        if (close == nullptr || !visit(base, close)) return values;
    }
    return values;
}

inline std::string text_or_unknown(const FieldValue& v) {
    return v.found ? std::string(v.text) : std::string(kUnknown);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month, day;
};

constexpr CivilDate civil_from_days(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

std::int64_t seconds_of(const LogTime& t) noexcept {
    return days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) *
               86400 +
           t.hour * 3600 + t.minute * 60 + t.second;
}

// RunTimeFrame counts frames at 60 per second. The product is formed in 128 bits so that a huge
// frame count cannot wrap; a result beyond 64 bits gives no race time at all.
std::int64_t ms_from_frames(std::int64_t frames) noexcept {
    if (frames < 1) return 0;
    __extension__ using wide = __int128;
    const wide ms = static_cast<wide>(frames) * 1000 / 60;
    if (ms > std::numeric_limits<std::int64_t>::max()) return 0;
    return static_cast<std::int64_t>(ms);
}

std::int64_t now_unix_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline char* put_digits(char* out, std::uint64_t value, int width) noexcept {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// The first marker in [p, end), or null. Candidates are the places where both the first and the
// last character of the marker sit at the right distance, found 16 bytes at a time; only those
// are compared in full. Logs hold few such places, so this runs near memory speed.
const char* find_marker(const char* p, const char* end) noexcept {
    constexpr std::size_t kLast = kMarker.size() - 1;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(kMarker.front());
    const __m128i last = _mm_set1_epi8(kMarker.back());
    for (; end - p >= static_cast<std::ptrdiff_t>(16 + kLast); p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kLast));
        auto mask = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        for (; mask != 0; mask &= mask - 1) {
            const char* candidate = p + std::countr_zero(mask);
            if (std::memcmp(candidate + 1, kMarker.data() + 1, kLast - 1) == 0) return candidate;
        }
    }
#endif
    // What is left after the wide steps is short; the standard search is portable (memmem is
    // not there on Windows).
    const auto at = std::string_view(p, static_cast<std::size_t>(end - p)).find(kMarker);
    return at == std::string_view::npos ? nullptr : p + at;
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

std::optional<LogTime> parse_log_time(std::int64_t value) {
    if (value < 10'000'000'000'000 || value > 99'999'999'999'999) return std::nullopt;
    LogTime t{};
    t.second = static_cast<int>(value % 100);
    value /= 100;
    t.minute = static_cast<int>(value % 100);
    value /= 100;
    t.hour = static_cast<int>(value % 100);
    value /= 100;
    t.day = static_cast<int>(value % 100);
    value /= 100;
    t.month = static_cast<int>(value % 100);
    t.year = static_cast<int>(value / 100);
    if (t.month < 1 || t.month > 12 || t.hour > 23 || t.minute > 59 || t.second > 59) {
        return std::nullopt;
    }
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    const int days = kDays[static_cast<std::size_t>(t.month - 1)] + (t.month == 2 && leap ? 1 : 0);
    if (t.day < 1 || t.day > days) return std::nullopt;
    return t;
}

namespace {

EntrySummary summary_from(const FieldValues& v) {
    EntrySummary s;
    s.mode = platform::to_utf8_text(v.text_or_unknown(kMode));
    s.course = platform::to_utf8_text(v.text_or_unknown(kCourse));
    s.finish_reason = platform::to_utf8_text(v.text_or_unknown(kFinishReason));
    s.rank = static_cast<std::int32_t>(v.number_or_zero(kRank));
    s.end_time = v.number_or_zero(kEndTime);
    return s;
}

// The tests run in their documented order on values fetched beforehand, which gives the same
// outcome as looking each field up when its test comes.
std::optional<RaceReport> race_from(const FieldValues& v, const config::WatchConfig& cfg,
                                    std::string_view season_id) {
    auto text = [&](Field f) { return v.text_or_unknown(f); };
    // A log may hold bytes that are not text; a value keeps them as U+FFFD.
    auto owned = [&](Field f) { return platform::to_utf8_text(v.text_or_unknown(f)); };

    const std::string_view mode = text(kMode);
    if (mode != "Local" && mode != "Offline") return std::nullopt;
    if (text(kFinishReason) != "Finish") return std::nullopt;
    const std::int64_t begin_time = v.number_or_zero(kBeginTime);
    const std::int64_t end_time = v.number_or_zero(kEndTime);
    if (end_time < 1) return std::nullopt;
    const std::string_view course = text(kCourse);
    if (course == kUnknown) return std::nullopt;
    const auto rank = static_cast<std::int32_t>(v.number_or_zero(kRank));
    if (rank < 1) return std::nullopt;

    RaceReport r;
    r.endTimeRaw = std::to_string(end_time);
    if (begin_time >= 1) r.beginTimeRaw = std::to_string(begin_time);

    std::optional<std::int64_t> from_times;
    if (begin_time >= 1 && end_time > begin_time) {
        const auto b = parse_log_time(begin_time);
        const auto e = parse_log_time(end_time);
        if (b && e) from_times = (seconds_of(*e) - seconds_of(*b)) * 1000;
    }
    r.raceTimeMs = from_times ? *from_times : ms_from_frames(v.number_or_zero(kRunTimeFrame));
    r.raceTimeSec = static_cast<double>(r.raceTimeMs) / 1000.0;

    r.mode = mode;
    r.finishReason = "Finish";
    r.course = platform::to_utf8_text(course);
    r.rank = rank;
    r.raceNo = static_cast<std::int32_t>(v.number_or_zero(kRaceNo));
    r.points = static_cast<std::int32_t>(v.number_or_zero(kPoints));

    r.raceKey.reserve(cfg.tournament_id.size() + r.endTimeRaw.size() + r.course.size() +
                      cfg.player_name.size() + 3);
    r.raceKey.append(cfg.tournament_id)
        .append(1, '-')
        .append(r.endTimeRaw)
        .append(1, '-')
        .append(r.course)
        .append(1, '-')
        .append(cfg.player_name);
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
                return read.text[f] != "Local" && read.text[f] != "Offline";
            case kFinishReason:
                return read.text[f] != "Finish";
            case kCourse:
                return read.text[f] == kUnknown;
            case kEndTime:
            case kRank:
                return read.number[f] < 1;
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
    if (s.mode != "Local" && s.mode != "Offline") return std::nullopt;
    if (s.finish_reason != "Finish" || s.end_time < 1) return std::nullopt;
    if (s.course == kUnknown || s.rank < 1) return std::nullopt;
    std::string key;
    key.append(cfg.tournament_id)
        .append(1, '-')
        .append(std::to_string(s.end_time))
        .append(1, '-')
        .append(s.course)
        .append(1, '-')
        .append(cfg.player_name);
    return key;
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

// Whether [p, end), one or two bytes, begins a White_Space character that appended bytes could
// complete.
bool white_space_may_follow(const char* p, const char* end) noexcept {
    const auto b0 = static_cast<unsigned char>(*p);
    if (end - p == 1) return b0 == 0xC2 || (b0 >= 0xE1 && b0 <= 0xE3);
    if (end - p != 2) return false;
    const auto b1 = static_cast<unsigned char>(p[1]);
    return (b0 == 0xE1 && b1 == 0x9A) || (b0 == 0xE2 && (b1 == 0x80 || b1 == 0x81)) ||
           (b0 == 0xE3 && b1 == 0x80);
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
        case kMode: s.mode = platform::to_utf8_text(v.text_or_unknown(f)); break;
        case kCourse: s.course = platform::to_utf8_text(v.text_or_unknown(f)); break;
        case kFinishReason: s.finish_reason = platform::to_utf8_text(v.text_or_unknown(f)); break;
        case kRank: s.rank = static_cast<std::int32_t>(v.number_or_zero(f)); break;
        case kEndTime: s.end_time = v.number_or_zero(f); break;
        default: break;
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

std::string format_created_at(std::int64_t unix_nanoseconds) {
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    std::int64_t seconds = unix_nanoseconds / kNsPerSecond;
    std::int64_t fraction = unix_nanoseconds % kNsPerSecond;
    if (fraction < 0) {
        fraction += kNsPerSecond;
        --seconds;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t in_day = seconds % 86400;
    if (in_day < 0) {
        in_day += 86400;
        --days;
    }
    const CivilDate date = civil_from_days(days);

    // "yyyy-mm-ddThh:mm:ss" + ".fffffffff" + "+00:00"
    char buf[40];
    char* p = put_digits(buf, static_cast<std::uint64_t>(date.year), 4);
    *p++ = '-';
    p = put_digits(p, date.month, 2);
    *p++ = '-';
    p = put_digits(p, date.day, 2);
    *p++ = 'T';
    p = put_digits(p, static_cast<std::uint64_t>(in_day / 3600), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<std::uint64_t>(in_day / 60 % 60), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<std::uint64_t>(in_day % 60), 2);
    if (fraction != 0) {
        *p++ = '.';
        const auto f = static_cast<std::uint64_t>(fraction);
        if (f % 1'000'000 == 0) {
            p = put_digits(p, f / 1'000'000, 3);
        } else if (f % 1'000 == 0) {
            p = put_digits(p, f / 1'000, 6);
        } else {
            p = put_digits(p, f, 9);
        }
    }
    std::memcpy(p, "+00:00", 6);
    p += 6;
    return std::string(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace zorvex::watcher
