/*
 * Reads race reports with PCRE2 patterns and plain searches, as a second way to get results that
 * tests can compare. naive_split cuts a log's text into entries; summarize_entry and
 * parse_race_report then read an entry field by field through capture, which takes its compiled
 * pattern from code_for. An oracle's matches share one match data block and its pattern cache has
 * no lock, so one object must not serve two threads at once.
 */
#include "pcre2_oracle.hpp"

// Has to come before the header, which uses it to map the plain pcre2_ names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace zorvex::test {

namespace {

// Unicode White_Space, spelled out so that no engine option can change it.
constexpr std::string_view kWhiteSpace =
    "[\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}]";

// Every ASCII character that is not a letter or digit is written as \x{..}, so the name is
// matched literally whatever it holds.
std::string literal(std::string_view name) {
    std::string out;
    for (const char c : name) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and
        // pass the ASCII test below.
        const auto u = static_cast<unsigned char>(c);
        const bool alnum =
            (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        // Bytes from 0x80 up are copied as they are, because in UTF mode an escape names a code
        // point: escaping the two bytes of é one by one would match two other characters.
        if (u < 0x80 && !alnum) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\x{%X}", u);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The caller owns the result and must free it. Failure is thrown, so null is not returned.
pcre2_code* compile(const std::string& pattern, bool jit) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF, &error, &offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::runtime_error("pcre2_compile: " + std::string(reinterpret_cast<char*>(message)) +
                                 " in " + pattern);
    }
    if (jit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) {
        // Nothing owns the code yet, so it has to be freed before the throw.
        pcre2_code_free(code);
        throw std::runtime_error("pcre2_jit_compile failed");
    }
    return code;
}

template <class Int>
Int read_number(std::optional<std::string_view> digits) {
    // A missing field reads as 0, and so does a number too large for the type: 2147483648 read as
    // 32 bits gives 0, neither wrapped nor clipped.
    if (!digits) return 0;
    Int value = 0;
    const auto [ptr, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
    if (ec != std::errc{} || ptr != digits->data() + digits->size()) return 0;
    return value;
}

// Counts from 1970 with no time zone applied; parse_race_report uses only the difference of two
// such values.
std::int64_t unix_seconds(const watcher::LogTime& t) {
    using namespace std::chrono;
    const sys_days day = year{t.year} / month{static_cast<unsigned>(t.month)} /
                         std::chrono::day{static_cast<unsigned>(t.day)};
    return day.time_since_epoch().count() * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second;
}

}  // namespace

// Owns one compiled pattern. Copying is barred because two owners would free the same pattern
// twice.
struct Pcre2Oracle::Code {
    pcre2_code* code = nullptr;
    explicit Code(pcre2_code* c) : code(c) {}
    ~Code() { pcre2_code_free(code); }
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
};

Pcre2Oracle::Pcre2Oracle() : Pcre2Oracle(Options{}) {}

Pcre2Oracle::Pcre2Oracle(Options options) : options_(options) {
    // Room for four offset pairs; the field patterns fill two, the whole match and their single
    // group.
    match_data_ = pcre2_match_data_create(4, nullptr);
    // Used by valid_utf8 just to have a text checked; whether it matches makes no difference
    // there.
    any_ = std::make_unique<Code>(compile("", false));
}

Pcre2Oracle::~Pcre2Oracle() {
    pcre2_match_data_free(static_cast<pcre2_match_data*>(match_data_));
}

bool Pcre2Oracle::valid_utf8(std::string_view text) {
    const int rc = pcre2_match(any_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               0, 0, static_cast<pcre2_match_data*>(match_data_), nullptr);
    // The UTF-8 error codes are negative and run downwards from ERR1 to ERR21, hence the reversed
    // look of the bounds. Other results, a failed match included, count as valid text.
    return !(rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21);
}

const Pcre2Oracle::Code& Pcre2Oracle::code_for(std::string_view name, Kind kind) {
    // The prefix keeps the two kinds apart: Rank as text is stored under tRank and as a number
    // under nRank.
    std::string key(1, kind == Kind::text ? 't' : 'n');
    key.append(name);
    // With caching off, each call frees the earlier patterns, so a returned reference is good only
    // until the next call.
    if (!options_.cache_patterns) codes_.clear();
    auto it = codes_.find(key);
    if (it == codes_.end()) {
        std::string pattern = "\\x{22}" + literal(name) + "\\x{22}" + std::string(kWhiteSpace) +
                              "*:" + std::string(kWhiteSpace) + "*";
        // Text needs at least one character between its quotes, so an empty value is no match.
        // Digits must follow the white space directly, so a negative or quoted number is no match
        // either.
        pattern += kind == Kind::text ? "\\x{22}([^\\x{22}]+)\\x{22}" : "([0-9]+)";
        it = codes_.emplace(key, std::make_unique<Code>(compile(pattern, options_.jit))).first;
    }
    return *it->second;
}

std::optional<std::string_view> Pcre2Oracle::capture(std::string_view entry, std::string_view name,
                                                     Kind kind) {
    auto* md = static_cast<pcre2_match_data*>(match_data_);
    // With the check turned off, PCRE2 requires valid UTF-8 and its behaviour is otherwise
    // undefined, so the entry must be known to be valid beforehand.
    const int rc =
        pcre2_match(code_for(name, kind).code, reinterpret_cast<PCRE2_SPTR>(entry.data()),
                    entry.size(), 0, options_.check_utf ? 0 : PCRE2_NO_UTF_CHECK, md, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw std::runtime_error("pcre2_match failed: " + std::to_string(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    // Offsets 2 and 3 bound the first group. The view points into the entry and lives only as long
    // as that text.
    return entry.substr(ov[2], ov[3] - ov[2]);
}

std::string Pcre2Oracle::extract_text(std::string_view entry, std::string_view name) {
    const auto v = capture(entry, name, Kind::text);
    return v ? std::string(*v) : std::string("Unknown");
}

std::int64_t Pcre2Oracle::extract_i64(std::string_view entry, std::string_view name) {
    return read_number<std::int64_t>(capture(entry, name, Kind::number));
}

std::int32_t Pcre2Oracle::extract_i32(std::string_view entry, std::string_view name) {
    return read_number<std::int32_t>(capture(entry, name, Kind::number));
}

watcher::EntrySummary Pcre2Oracle::summarize_entry(std::string_view entry) {
    watcher::EntrySummary s;
    s.mode = extract_text(entry, "Mode");
    s.course = extract_text(entry, "Course");
    s.finish_reason = extract_text(entry, "FinishReason");
    s.rank = extract_i32(entry, "Rank");
    s.end_time = extract_i64(entry, "EndTime");
    return s;
}

std::optional<watcher::RaceReport> Pcre2Oracle::parse_race_report(std::string_view entry,
                                                                  const config::WatchConfig& cfg,
                                                                  std::string_view season_id) {
    watcher::RaceReport r;
    r.mode = extract_text(entry, "Mode");
    if (r.mode != "Local" && r.mode != "Offline") return std::nullopt;
    r.finishReason = extract_text(entry, "FinishReason");
    if (r.finishReason != "Finish") return std::nullopt;
    const std::int64_t begin = extract_i64(entry, "BeginTime");
    const std::int64_t end = extract_i64(entry, "EndTime");
    if (end < 1) return std::nullopt;
    r.beginTimeRaw = begin >= 1 ? std::to_string(begin) : "";
    r.endTimeRaw = std::to_string(end);

    const auto b = watcher::parse_log_time(begin);
    const auto e = watcher::parse_log_time(end);
    // Both times must parse and be in order. The difference is taken in seconds, since the raw
    // numbers do not subtract as time: 20261214195959 to 20261214200001 is 2 s, yet the numbers
    // differ by 4042.
    if (begin >= 1 && end > begin && b && e) {
        r.raceTimeMs = (unix_seconds(*e) - unix_seconds(*b)) * 1000;
    } else {
        const std::int64_t frames = extract_i64(entry, "RunTimeFrame");
        if (frames >= 1) {
            // frames * 1000 / 60 == 50 * (frames / 3) + (50 * (frames % 3)) / 3, without a
            // product wider than the result.
            std::int64_t ms = 0;
            // For 100 frames: 33 * 50 = 1650, plus 50 * 1 / 3 = 16, gives 1666 ms, the same as
            // 100000 / 60 rounded down. If either step overflows, the time becomes 0.
            if (__builtin_mul_overflow(frames / 3, std::int64_t{50}, &ms) ||
                __builtin_add_overflow(ms, 50 * (frames % 3) / 3, &ms)) {
                ms = 0;
            }
            r.raceTimeMs = ms;
        }
    }
    r.raceTimeSec = static_cast<double>(r.raceTimeMs) / 1000.0;

    r.course = extract_text(entry, "Course");
    if (r.course == "Unknown") return std::nullopt;
    r.rank = extract_i32(entry, "Rank");
    // Refuses a missing or oversized rank too, as both were read as 0. RaceNo and Points below are
    // not tested, so 0 is accepted there.
    if (r.rank < 1) return std::nullopt;
    r.raceNo = extract_i32(entry, "RaceNo");
    r.points = extract_i32(entry, "Points");
    r.raceKey = cfg.tournament_id + "-" + r.endTimeRaw + "-" + r.course + "-" + cfg.player_name;
    r.tournamentId = cfg.tournament_id;
    r.seasonId = std::string(season_id);
    r.playerName = cfg.player_name;
    r.rule = extract_text(entry, "Rule");
    r.engine = extract_text(entry, "Engine");
    r.driver = extract_text(entry, "Driver");
    r.body = extract_text(entry, "Body");
    r.tire = extract_text(entry, "Tire");
    r.wing = extract_text(entry, "Wing");
    return r;
}

std::vector<std::string_view> naive_split(std::string_view file_text) {
    constexpr std::string_view marker = "PlayReport log:";
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = file_text.find(marker, from);
        // Each piece runs from the end of one marker to the start of the next, or to the end of
        // the text.
        pieces.push_back(file_text.substr(
            from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        from = at + marker.size();
    }
    // The first piece is what precedes the first marker. The loop has pushed at least one, so
    // there is something to erase, and a text without a marker yields an empty list.
    pieces.erase(pieces.begin());
    return pieces;
}

}  // namespace zorvex::test
