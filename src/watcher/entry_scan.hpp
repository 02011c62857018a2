#pragma once
// The byte scanner under the PlayReport reader: UTF-8 White_Space, the match of one field's
// value after its name, and the one-pass scan that finds the leftmost match of every wanted
// field of a race entry. Internal to the watcher; pure functions, safe on any thread. The views
// it hands out point into the scanned text.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvex::watcher::scan {

inline constexpr std::string_view kMarker = "PlayReport log:";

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
FieldValue find_field(std::string_view entry, std::string_view name, Kind kind) noexcept;

// Whether [p, end), one or two bytes, begins a White_Space character that appended bytes could
// complete.
bool white_space_may_follow(const char* p, const char* end) noexcept;

// The first "PlayReport log:" marker in [p, end), or null.
const char* find_marker(const char* p, const char* end) noexcept;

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

inline constexpr std::array<Kind, kFieldCount> kFieldKinds = {
    Kind::text, Kind::text, Kind::i64,  Kind::i64,  Kind::i64,  Kind::text, Kind::i32,  Kind::i32,
    Kind::i32,  Kind::text, Kind::text, Kind::text, Kind::text, Kind::text, Kind::text,
};

inline constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "Mode",   "FinishReason", "BeginTime", "EndTime", "RunTimeFrame", "Course", "Rank", "RaceNo",
    "Points", "Rule",         "Engine",    "Driver",  "Body",         "Tire",   "Wing",
};

// Most quote pairs enclose values or the text between two fields; a length filter turns most of
// them away, and a hash of the first two letters and the length leaves one name to compare.
// Three overlapping 4-byte words cover any name of 4 to 12 bytes, so the compare needs no loop
// and reads nothing beyond the name.
inline constexpr std::uint32_t kNameLengths = 1u << 4 | 1u << 6 | 1u << 7 | 1u << 9 | 1u << 12;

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

inline constexpr std::array<NameSlot, 32> kNameSlots = [] {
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
    std::int64_t number_or_zero(Field f) const noexcept { return has(f) ? number[f] : 0; }
};

constexpr unsigned bit(Field f) {
    return 1u << f;
}
inline constexpr unsigned kAllFields = (1u << kFieldCount) - 1;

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

}  // namespace zorvex::watcher::scan
