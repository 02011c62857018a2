/*
 * Checks the reading of PlayReport entries in two ways: tables of hand-written cases with their
 * expected values, and generated text on which the reader must agree with a second implementation.
 * The oracle backs the field lookups, summaries and parsed races, a plain splitter backs the
 * cutting into entries, and a whole read backs the piecewise one. The tests run from splitting and
 * single lookups through complete races and times to entries that are still growing, where the
 * question is whether a value at the end may yet change. Generators are seeded with constants, and
 * the tests that look for accepted races or settled cuts also count them, so that a run which
 * reaches none fails.
 */
#include "zorvex/watcher/play_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "pcre2_oracle.hpp"

namespace zorvex::watcher {
namespace {

// The reading time is the one member two readings of an entry differ in; the oracle leaves it
// empty.
std::optional<RaceReport> without_clock(std::optional<RaceReport> race) {
    // A rejected entry comes through as an empty optional, so a rejection still compares equal to
    // the oracle's rejection and unequal to an accepted race.
    if (race) race->createdAtIso.clear();
    return race;
}

// SampleLog spells out the key made from these settings, "T1-...-P", so changing a value here
// means changing it there too. The season is not set because the tests pass it to
// parse_race_report as an argument.
config::WatchConfig test_config() {
    config::WatchConfig cfg;
    cfg.player_name = "P";
    cfg.tournament_id = "T1";
    return cfg;
}

std::string read_fixture(const std::string& name) {
    // Binary mode keeps the bytes as they are on disk, CRLF line ends included; text mode may
    // translate them on some platforms.
    std::ifstream in(std::string(ZORVEX_FIXTURES_DIR) + "/" + name, std::ios::binary);
    // ASSERT_TRUE can't be used in a function that returns a value. With a missing fixture the
    // function goes on and returns an empty string, and the caller's check of the entry count then
    // stops the test.
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------- splitting

TEST(SplitPlayReports, CutsAtEveryMarkerAndDropsTheLeadingText) {
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> entries;
    };
    // The marker is matched whole and left to right. In "PlayReport PlayReport log:PlayReport log"
    // the first word is a false start, the marker is found at offset 11, and the entry is
    // everything after its colon: "PlayReport log", which lacks the colon and so doesn't cut
    // again.
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"no marker", "00:00:00.000 |I| Application Print: hello\n", {}},
        {"marker only", "PlayReport log:", {""}},
        {"text before the first marker is never an entry",
         "\"Mode\": \"Local\"\nPlayReport log:x",
         {"x"}},
        {"two markers with nothing between them", "aPlayReport log:PlayReport log:b", {"", "b"}},
        {"last entry runs to the end of the file",
         "PlayReport log:\n a\nnoise\nPlayReport log:\n b\nc",
         {"\n a\nnoise\n", "\n b\nc"}},
        {"marker at the very end gives an empty last entry",
         "PlayReport log:aPlayReport log:",
         {"a", ""}},
        {"case and colon are part of the marker",
         "playreport log:a PlayReport log a PlayReport Log:",
         {}},
        {"overlapping look-alikes", "PlayReport PlayReport log:PlayReport log", {"PlayReport log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto got = split_play_reports(c.text);
        // A wrong count has to stop the test here, because the loop below indexes c.entries by the
        // positions of got.
        ASSERT_EQ(got.size(), c.entries.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], c.entries[i]) << "entry " << i;
            // Entries are views into the file text, not copies.
            EXPECT_GE(got[i].data(), c.text.data());
            EXPECT_LE(got[i].data() + got[i].size(), c.text.data() + c.text.size());
        }
    }
}

// ---------------------------------------------------------------- field lookups

// A character of every White_Space kind, and look-alikes that are not white space.
const std::vector<std::pair<const char*, std::string>> kWhiteSpaces = {
    {"tab", "\t"},
    {"LF", "\n"},
    {"VT", "\v"},
    {"FF", "\f"},
    {"CR", "\r"},
    {"CRLF", "\r\n"},
    {"space", " "},
    {"NEL", "\u0085"},
    {"NBSP", "\u00A0"},
    {"ogham", "\u1680"},
    {"en quad", "\u2000"},
    {"hair space", "\u200A"},
    {"LS", "\u2028"},
    {"PS", "\u2029"},
    {"NNBSP", "\u202F"},
    {"MMSP", "\u205F"},
    {"ideographic", "\u3000"},
};
// NUL is built with a length because a string made from the literal "\0" would be empty. An empty
// separator would leave a perfectly good field, and the expected failure to match would not
// happen.
const std::vector<std::pair<const char*, std::string>> kNotWhiteSpaces = {
    {"FS", "\x1C"},
    {"US", "\x1F"},
    {"NUL", std::string(1, '\0')},
    {"zero width space", "\u200B"},
    {"mongolian vowel separator", "\u180E"},
    {"BOM", "\uFEFF"},
    {"U+2030", "\u2030"},
    {"U+2060", "\u2060"},
    {"U+3001", "\u3001"},
};

TEST(FieldLookup, WhiteSpaceAroundTheColonIsUnicodeWhiteSpaceOnly) {
    test::Pcre2Oracle oracle;
    for (const auto& [label, ws] : kWhiteSpaces) {
        SCOPED_TRACE(label);
        // Mode gets two separators before the colon and one after it, Rank the reverse, so a run
        // of more than one is tried on both sides. With CRLF that is four bytes in a row.
        const std::string entry =
            "\"Mode\"" + ws + ws + ":" + ws + "\"Local\" \"Rank\"" + ws + ":" + ws + ws + "7";
        EXPECT_EQ(extract_text(entry, "Mode"), "Local");
        EXPECT_EQ(extract_i32(entry, "Rank"), 7);
        EXPECT_EQ(oracle.extract_text(entry, "Mode"), "Local");
        EXPECT_EQ(oracle.extract_i32(entry, "Rank"), 7);
    }
    for (const auto& [label, ws] : kNotWhiteSpaces) {
        SCOPED_TRACE(label);
        // The look-alike stands once before the colon and once after it, each time alone, since
        // either place must be enough to prevent the match. No match reads as "Unknown" for text
        // and 0 for numbers.
        for (const std::string& entry : {"\"Mode\"" + ws + ": \"Local\" \"Rank\"" + ws + ": 7",
                                         "\"Mode\":" + ws + "\"Local\" \"Rank\":" + ws + "7"}) {
            EXPECT_EQ(extract_text(entry, "Mode"), "Unknown");
            EXPECT_EQ(extract_i32(entry, "Rank"), 0);
            EXPECT_EQ(oracle.extract_text(entry, "Mode"), "Unknown");
            EXPECT_EQ(oracle.extract_i32(entry, "Rank"), 0);
        }
    }
}

// Each entry is read by all three functions under the same name, so a row also states what the
// functions of the other kind return: a number read as text gives "Unknown", and a text read as a
// number gives 0. i64 and i32 differ only where the value exceeds 32 bits.
struct LookupCase {
    const char* label;
    std::string entry;
    std::string name;
    std::string text;  // extract_text
    std::int64_t i64;  // extract_i64
    std::int32_t i32;  // extract_i32
};

TEST(FieldLookup, LeftmostMatchOfTheFieldPattern) {
    // A value of the wrong kind is no match, and the search goes on: -3 followed by a second Rank
    // of 5 gives 5, and an empty text followed by "VS" gives "VS". Digits that are too large are a
    // match, and the search ends there: 99999999999999999999 followed by a second Rank of 2 gives
    // 0, not 2.
    const std::vector<LookupCase> cases = {
        {"plain text", R"("Mode": "Local",)", "Mode", "Local", 0, 0},
        {"plain number", R"("Rank": 3,)", "Rank", "Unknown", 3, 3},
        {"no white space", R"("Mode":"Local")", "Mode", "Local", 0, 0},
        {"absent", R"("Other": "x")", "Mode", "Unknown", 0, 0},
        {"name is case-sensitive", R"("mode": "Local")", "Mode", "Unknown", 0, 0},
        {"longer name is another field", R"("XMode": "a" "Modes": "b" "Mode ": "c")", "Mode",
         "Unknown", 0, 0},
        {"missing colon", R"("Mode" "Local")", "Mode", "Unknown", 0, 0},
        {"two colons", R"("Mode":: "Local")", "Mode", "Unknown", 0, 0},
        {"unterminated text", R"("Mode": "Local)", "Mode", "Unknown", 0, 0},
        {"text spans line breaks", "\"Mode\": \"Lo\r\ncal\"", "Mode", "Lo\r\ncal", 0, 0},
        {"text ends at an escaped quote", R"("Course": "A\"B")", "Course", "A\\", 0, 0},
        {"white space is a text", R"("Rule": " ")", "Rule", " ", 0, 0},
        {"empty text passed over", R"("Rule": "", "Rule": "VS")", "Rule", "VS", 0, 0},
        {"empty text only", R"("Rule": "")", "Rule", "Unknown", 0, 0},
        {"number where text is expected", R"("Course": 12, "Course": "X")", "Course", "X", 12, 12},
        {"text where a number is expected", R"("Rank": "3", "Rank": 4)", "Rank", "3", 4, 4},
        {"quoted number only", R"("Rank": "3")", "Rank", "3", 0, 0},
        {"minus sign", R"("Rank": -3, "Rank": 5)", "Rank", "Unknown", 5, 5},
        {"digits stop at the point", R"("Points": 12.5)", "Points", "Unknown", 12, 12},
        {"locale comma", R"("Points": 12,5)", "Points", "Unknown", 12, 12},
        {"leading zeros", R"("Rank": 0000000000000000000000007)", "Rank", "Unknown", 7, 7},
        {"zero", R"("Rank": 0)", "Rank", "Unknown", 0, 0},
        {"largest 32-bit", R"("RaceNo": 2147483647)", "RaceNo", "Unknown", 2147483647, 2147483647},
        {"one above 32 bits", R"("RaceNo": 2147483648)", "RaceNo", "Unknown", 2147483648, 0},
        {"largest 64-bit", R"("EndTime": 9223372036854775807)", "EndTime", "Unknown",
         9223372036854775807, 0},
        {"one above 64 bits", R"("EndTime": 9223372036854775808)", "EndTime", "Unknown", 0, 0},
        {"overflow ends the search", R"("Rank": 99999999999999999999, "Rank": 2)", "Rank",
         "Unknown", 0, 0},
        {"32-bit overflow ends the search", R"("Rank": 3000000000, "Rank": 2)", "Rank", "Unknown",
         3000000000, 0},
        {"closing quote opens the name", R"("x"Mode": "Local")", "Mode", "Local", 0, 0},
        {"value that looks like the name", R"("Mode": "Mode": "Local")", "Mode", "Mode", 0, 0},
        {"name as a text value before a number", R"("Rank": "Rank": 5)", "Rank", "Rank", 5, 5},
        {"escaped quotes around the name make no name", R"("Rule": "\"Mode\": 1", "Mode": 2)",
         "Mode", "Unknown", 2, 2},
        {"non-ASCII text unchanged", "\"Course\": \"Café — Ünïcödé 東京\"", "Course",
         "Café — Ünïcödé 東京", 0, 0},
        {"empty name", R"("": "v" "": 4)", "", "v", 4, 4},
        {"name holding a quote", R"("a"b": "v")", "a\"b", "v", 0, 0},
        {"name holding a space", R"("a b" : 9)", "a b", "Unknown", 9, 9},
        {"name with regex characters", R"("Rank": 2 "R.nk": 1)", "R.nk", "Unknown", 1, 1},
        {"non-ASCII name", "\"Pilote\u00e9\": \"Mario\"", "Pilote\u00e9", "Mario", 0, 0},
    };
    // Both implementations have to take the name literally. For the name R.nk, a dot left with its
    // regex meaning would match "Rank": 2 first and return 2 instead of 1.
    test::Pcre2Oracle oracle;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(extract_text(c.entry, c.name), c.text);
        EXPECT_EQ(extract_i64(c.entry, c.name), c.i64);
        EXPECT_EQ(extract_i32(c.entry, c.name), c.i32);
        // The oracle must agree on the hand-picked cases too, or the random comparison below
        // proves nothing.
        EXPECT_EQ(oracle.extract_text(c.entry, c.name), c.text);
        EXPECT_EQ(oracle.extract_i64(c.entry, c.name), c.i64);
        EXPECT_EQ(oracle.extract_i32(c.entry, c.name), c.i32);
    }
}

// ---------------------------------------------------------------- random comparison with PCRE2

const std::array<std::string_view, 15> kFieldNames = {
    "Mode",   "FinishReason", "BeginTime", "EndTime", "RunTimeFrame", "Course", "Rank", "RaceNo",
    "Points", "Rule",         "Engine",    "Driver",  "Body",         "Tire",   "Wing",
};

// Builds entries out of the pieces that make the scanner's decisions: names (right, wrong and
// truncated), quotes, colons, white space of every width, digits around the width limits and
// non-ASCII text.
class EntryGenerator {
  public:
    // The engine gives the same numbers everywhere, but the standard leaves the algorithm of
    // uniform_int_distribution and the order in which operands of + are evaluated to the
    // implementation. A seed therefore repeats a run with the same toolchain, not necessarily with
    // another one.
    explicit EntryGenerator(std::uint32_t seed) : rng_(seed) {}

    std::string entry() {
        // Zero pieces is a wanted outcome: unless the fields below are added, it produces the
        // empty entry.
        std::vector<std::string> pieces(static_cast<std::size_t>(pick(0, 40)));
        for (auto& p : pieces) p = piece();
        // Often enough, the fields a race needs, so that the accepting path is reached too.
        if (pick(0, 2) == 0) {
            for (const char* f :
                 {"\"Mode\": \"Local\"", "\"FinishReason\": \"Finish\"",
                  "\"EndTime\": 20261214190753", "\"Course\": \"X\"", "\"Rank\": 1"}) {
                // The upper bound is read anew for each field and includes the end, so a field may
                // land before, between or after the others. A noise piece may still spoil it or
                // put an earlier occurrence in front, so adding the five fields doesn't guarantee
                // an accepted race.
                pieces.insert(pieces.begin() + pick(0, static_cast<int>(pieces.size())), f);
            }
        }
        std::string out;
        for (const auto& p : pieces) out += p;
        return out;
    }

    // One name in ten is a near miss: empty, cut short, too long, in the wrong case, holding a
    // quote or ending in a space. These also end up inside entries through piece(), so a lookup of
    // an odd name can succeed. The bound 14 is the last index of kFieldNames and must follow its
    // size, here and in piece().
    std::string field_name() {
        static const std::vector<std::string> odd = {"",     "Mod", "Modes", "mode",
                                                     "a\"b", "é",   "Rank "};
        if (pick(0, 9) == 0)
            return odd[static_cast<std::size_t>(pick(0, static_cast<int>(odd.size()) - 1))];
        return std::string(kFieldNames[static_cast<std::size_t>(pick(0, 14))]);
    }

  private:
    // Both bounds are inclusive, which is why the callers pass size() - 1 for an index, and lo
    // must not exceed hi. Every random choice of the class goes through here and advances rng_, so
    // one added call changes all the entries that follow it.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // One time in six the separator is a look-alike, which should break the field it is put in.
    std::string white_space() {
        if (pick(0, 5) == 0)
            return kNotWhiteSpaces[static_cast<std::size_t>(
                                       pick(0, static_cast<int>(kNotWhiteSpaces.size()) - 1))]
                .second;
        return kWhiteSpaces[static_cast<std::size_t>(
                                pick(0, static_cast<int>(kWhiteSpaces.size()) - 1))]
            .second;
    }

    // The fixed values sit on the limits: 2147483647 and 9223372036854775807 are the largest that
    // fit, and 4294967296 would turn into 0 if it were cut to 32 bits. The random ones have 1 to
    // 22 digits, on both sides of the 19 digits of the largest 64-bit value, and may start with
    // zeros.
    std::string number() {
        static const std::vector<std::string> edge = {
            "0",
            "1",
            "2147483647",
            "2147483648",
            "4294967296",
            "9223372036854775807",
            "9223372036854775808",
            "18446744073709551616",
            "00000000000000000000042",
            "20261214190530",
            "20261214190753",
            "20261314190753",
            "-5",
            "12.5",
            "1,5",
        };
        if (pick(0, 2) == 0)
            return edge[static_cast<std::size_t>(pick(0, static_cast<int>(edge.size()) - 1))];
        std::string digits;
        const int n = pick(1, 22);
        for (int i = 0; i < n; ++i) digits.push_back(static_cast<char>('0' + pick(0, 9)));
        return digits;
    }

    std::string piece() {
        // There are fourteen outcomes for thirteen cases, and 13 falls to the default, a bare
        // field name. A new case needs a higher bound, or it takes the place of that name. Lone
        // quotes, colons and bare names matter because neighbouring pieces can join into a field
        // that no single piece contains.
        switch (pick(0, 13)) {
            case 0:
                return "\"" + field_name() + "\"";
            case 1:
                return "\"" + field_name() + "\":" + white_space() + "\"" + word() + "\"";
            case 2:
                return "\"" + field_name() + "\"" + white_space() + ":" + white_space() + number();
            case 3:
                return "\"";
            case 4:
                return ":";
            case 5:
                return white_space();
            case 6:
                return number();
            case 7:
                return word();
            case 8:
                return "\r\n    ";
            case 9:
                return "\n00:00:01.000 |I| noise \"x\": 1\n";
            case 10:
                return "\\\"";
            case 11:
                return "\"\"";
            case 12:
                return ",";
            default:
                return std::string(kFieldNames[static_cast<std::size_t>(pick(0, 14))]);
        }
    }

    std::string word() {
        // "Unknown" appears as a real value here, although it is also what a failed lookup
        // returns. The word ending in a backslash puts that backslash right before the closing
        // quote, where a reader that honoured escapes would run on past the end of the value.
        static const std::vector<std::string> words = {
            "Local", "Offline", "Finish", "Sunset Harbor", "Unknown", "",   "é",   "東京",
            "a\nb",  " ",       "Retire", "\u00a0",        "\u2028",  "VS", "x\\",
        };
        return words[static_cast<std::size_t>(pick(0, static_cast<int>(words.size()) - 1))];
    }

    std::mt19937 rng_;
};

TEST(FieldLookup, AgreesWithPcre2OnGeneratedEntries) {
    test::Pcre2Oracle oracle;
    EntryGenerator gen(20261214);
    const auto cfg = test_config();
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string entry = gen.entry();
        // The whole entry is printed with a failure, so the case can be copied into the table of
        // LeftmostMatchOfTheFieldPattern without running the generator again.
        SCOPED_TRACE(::testing::Message() << "entry #" << i << ": " << entry);
        for (int k = 0; k < 3; ++k) {
            const std::string name = gen.field_name();
            SCOPED_TRACE("field " + name);
            // Stops at the first disagreement; with 20000 entries, a single fault in the scanner
            // could otherwise fill the output with repeats of itself.
            ASSERT_EQ(extract_text(entry, name), oracle.extract_text(entry, name));
            ASSERT_EQ(extract_i64(entry, name), oracle.extract_i64(entry, name));
            ASSERT_EQ(extract_i32(entry, name), oracle.extract_i32(entry, name));
        }
        const EntrySummary want = oracle.summarize_entry(entry);
        ASSERT_EQ(summarize_entry(entry), want);
        const auto expected = oracle.parse_race_report(entry, cfg, "S1");
        ASSERT_EQ(without_clock(parse_race_report(entry, cfg, "S1")), expected);
        // Counts the oracle's verdicts. The comparison just before has already shown that the
        // reader reached the same ones.
        accepted += expected.has_value();

        // The one-pass reading gives the same summary and race.
        auto both = read_entry(entry, cfg, "S1");
        ASSERT_EQ(both.summary, want);
        // The race is moved out of both, so the summary has to be compared before this line.
        ASSERT_EQ(without_clock(std::move(both.race)), expected);
    }
    // The generator must reach the accepting path often enough to be worth anything.
    EXPECT_GT(accepted, 0);
}

// Entries in the emulator's layout, where the fields are present and the race is mostly accepted.
TEST(ParseRaceReport, AgreesWithPcre2OnGeneratedRaces) {
    test::Pcre2Oracle oracle;
    std::mt19937 rng(42);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::vector<std::string> modes = {"Local", "Offline", "Online", "local"};
    const std::vector<std::string> eols = {"\n", "\r\n"};
    const auto cfg = test_config();
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string& eol = eols[static_cast<std::size_t>(pick(0, 1))];
        std::ostringstream e;
        e << eol << " Kind: Normal" << eol << " Report: {" << eol;
        // Two of the four modes are accepted, and a Rank of 0 or "Retire" rejects the race.
        // EndTime runs from 19:00:00 to 19:59:59 as plain numbers, so some are no time at all:
        // 190000 + 75 is 190075, with 75 seconds. Others lie before BeginTime, and in both
        // situations the race time has to come from the frames.
        std::vector<std::string> lines = {
            "\"Mode\": \"" + modes[static_cast<std::size_t>(pick(0, 3))] + "\"",
            "\"Course\": \"Course " + std::to_string(pick(0, 3)) + "\"",
            "\"Rank\": " + std::to_string(pick(0, 12)),
            "\"RaceNo\": " + std::to_string(pick(0, 8)),
            "\"Points\": " + std::to_string(pick(0, 15)),
            "\"FinishReason\": \"" + std::string(pick(0, 4) ? "Finish" : "Retire") + "\"",
            "\"BeginTime\": 202612141905" + std::to_string(10 + pick(0, 49)),
            "\"EndTime\": 20261214" + std::to_string(190000 + pick(0, 5959)),
            "\"RunTimeFrame\": " + std::to_string(pick(0, 100000)),
            "\"Driver\": " + (pick(0, 1) ? std::string("\"Comet\"") : std::to_string(pick(0, 9))),
            "\"Wing\": \"W\"",
        };
        std::shuffle(lines.begin(), lines.end(), rng);
        // Shuffling first makes the cut drop random fields rather than the last ones in the list.
        // The upper bound is the current size, so resize never adds empty lines.
        lines.resize(static_cast<std::size_t>(pick(4, static_cast<int>(lines.size()))));
        for (const auto& line : lines) e << "    " << line << "," << eol;
        // This trailing line belongs to the entry and can supply a missing Rank. An entry cut to
        // Mode, Course, FinishReason and EndTime can thus still be accepted, with rank 4. A Rank
        // of 0 inside the report is matched first, however, and the 4 doesn't replace it.
        e << "}" << eol << eol << "00:00:01.000 |I| Gpu: \"Rank\": 4 \"Rule\": \"VS\"" << eol;
        const std::string entry = e.str();
        SCOPED_TRACE(entry);
        const auto expected = oracle.parse_race_report(entry, cfg, "S1");
        ASSERT_EQ(without_clock(parse_race_report(entry, cfg, "S1")), expected);
        accepted += expected.has_value();
    }
    // The threshold is higher than for the free-form generator because these entries are laid out
    // to be accepted. Falling below it means the comparison ran mostly on rejections.
    EXPECT_GT(accepted, 100);
}

TEST(SplitPlayReports, AgreesWithAPlainSplitOnGeneratedFiles) {
    std::mt19937 rng(7);
    // The marker occurs whole and as its two halves, so it can also form across two pieces.
    // "PlayReport log" and "P" are beginnings that may lead nowhere or run straight into a real
    // marker.
    const std::vector<std::string> pieces = {"PlayReport log:", "PlayReport", " log:", "x", "\r\n",
                                             "PlayReport log",  "P",          "é"};
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        const int n = std::uniform_int_distribution<int>(0, 12)(rng);
        for (int k = 0; k < n; ++k) {
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        }
        SCOPED_TRACE(text);
        // string_view compares characters, not addresses, so this checks the contents of the
        // entries only; that they point into the file text is checked by the first splitting test.
        ASSERT_EQ(split_play_reports(text), test::naive_split(text));
    }
}

// ---------------------------------------------------------------- the sample log

TEST(SampleLog, OnlyTheFinishedLocalRaceIsAccepted) {
    // The entries are views into this string, so it must outlive them.
    const std::string log = read_fixture("logs/Ryujinx_1.3.2_2026-12-14_19-00-00.log");
    const auto entries = split_play_reports(log);
    ASSERT_EQ(entries.size(), 5u);

    struct Expected {
        const char* mode;
        const char* course;
        const char* finish_reason;
        std::int32_t rank;
        std::int64_t end_time;
        bool accepted;
    };
    // Each rejected entry fails for its own reason: no fields at all, an online race, an end time
    // that reads as 0, and a race that was not finished. The fourth is not rejected for its mode,
    // since "Offline" is accepted in DefaultsKeyAndCopiedSettings.
    const std::array<Expected, 5> expected = {{
        {"Unknown", "Unknown", "Unknown", 0, 0, false},
        {"Local", "Sunset Harbor", "Finish", 3, 20261214190753, true},
        {"Online", "Crystal Canyon", "Finish", 8, 20261214191020, false},
        {"Offline", "Neon Boulevard", "Finish", 1, 0, false},
        {"Local", "Sunset Harbor", "Retire", 5, 20261214191233, false},
    }};
    const auto cfg = test_config();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "entry " << i + 1);
        const EntrySummary s = summarize_entry(entries[i]);
        EXPECT_EQ(s.mode, expected[i].mode);
        EXPECT_EQ(s.course, expected[i].course);
        EXPECT_EQ(s.finish_reason, expected[i].finish_reason);
        EXPECT_EQ(s.rank, expected[i].rank);
        EXPECT_EQ(s.end_time, expected[i].end_time);
        EXPECT_EQ(parse_race_report(entries[i], cfg, "S1").has_value(), expected[i].accepted);
    }
    // Numeric values where text is expected read as "Unknown".
    EXPECT_EQ(extract_text(entries[3], "Driver"), "Unknown");
    EXPECT_EQ(extract_i32(entries[3], "Driver"), 5);

    auto r = parse_race_report(entries[1], cfg, "S1");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->createdAtIso.empty());
    r->createdAtIso.clear();
    RaceReport want;
    // The key joins tournament, end time, course and player with hyphens. The season and the
    // result are not part of it.
    want.raceKey = "T1-20261214190753-Sunset Harbor-P";
    want.tournamentId = "T1";
    want.seasonId = "S1";
    want.playerName = "P";
    want.mode = "Local";
    want.rule = "VS";
    want.engine = "150cc";
    want.course = "Sunset Harbor";
    want.raceNo = 1;
    want.rank = 3;
    want.points = 10;
    want.driver = "Comet";
    want.body = "Pipe Frame";
    want.tire = "Roller";
    want.wing = "Cloud Glider";
    want.finishReason = "Finish";
    want.beginTimeRaw = "20261214190530";
    want.endTimeRaw = "20261214190753";
    // From 19:05:30 to 19:07:53 is 2 minutes 23 seconds, hence 143 seconds or 143000 ms.
    want.raceTimeMs = 143000;
    want.raceTimeSec = 143.0;
    EXPECT_EQ(*r, want);
}

// ---------------------------------------------------------------- reading one entry

// A complete, accepted entry in the emulator's layout; cases replace or drop single lines.
std::string race_entry(const std::vector<std::pair<std::string, std::string>>& overrides = {}) {
    // The two sources of the race time disagree on purpose. The clock gives 19:05:30 to 19:08:00,
    // or 150000 ms, while 8580 frames at 60 per second give 143000 ms, so the result shows which
    // one was used.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"Mode", "\"Local\""},
        {"Rule", "\"VS\""},
        {"Engine", "\"150cc\""},
        {"Course", "\"Sunset Harbor\""},
        {"RaceNo", "1"},
        {"Rank", "3"},
        {"Points", "10"},
        {"Driver", "\"Comet\""},
        {"Body", "\"Pipe Frame\""},
        {"Tire", "\"Roller\""},
        {"Wing", "\"Cloud Glider\""},
        {"FinishReason", "\"Finish\""},
        {"BeginTime", "20261214190530"},
        {"EndTime", "20261214190800"},
        {"RunTimeFrame", "8580"},
    };
    // Values are put in as they stand, so a text needs its own quotes: "7" makes a bare number,
    // "\"7\"" a text. A name that isn't in the list above is silently ignored, so an override
    // can't add a field, and a misspelt one leaves the entry unchanged.
    for (const auto& [name, value] : overrides) {
        for (auto& f : fields) {
            if (f.first == name) f.second = value;
        }
    }
    std::string out = "\r\n Kind: Normal\r\n Report: {\r\n";
    for (const auto& [name, value] : fields) {
        if (value != "<absent>") out += "    \"" + name + "\": " + value + ",\r\n";
    }
    return out + "}\r\n\r\n";
}

// Must stay spelled exactly like the literal that race_entry compares with. If they differed, the
// field would be written with this text as its value instead of being left out.
constexpr const char* kAbsent = "<absent>";

TEST(ParseRaceReport, RejectsAtTheFirstFailedTest) {
    struct Case {
        const char* label;
        std::string entry;
    };
    // Several rows reach the same value by different routes: an EndTime that is absent, zero,
    // quoted or too large for 64 bits reads as 0, and so does a Rank of -3 or 2147483648. A course
    // literally named "Unknown" can't be told from a missing one and is rejected as well.
    const std::vector<Case> cases = {
        {"empty entry", ""},
        {"Mode absent", race_entry({{"Mode", kAbsent}})},
        {"Mode online", race_entry({{"Mode", "\"Online\""}})},
        {"Mode in lower case", race_entry({{"Mode", "\"local\""}})},
        {"Mode with a trailing space", race_entry({{"Mode", "\"Local \""}})},
        {"FinishReason absent", race_entry({{"FinishReason", kAbsent}})},
        {"not finished", race_entry({{"FinishReason", "\"Retire\""}})},
        {"EndTime absent", race_entry({{"EndTime", kAbsent}})},
        {"EndTime zero", race_entry({{"EndTime", "0"}})},
        {"EndTime above 64 bits", race_entry({{"EndTime", "9223372036854775808"}})},
        {"EndTime quoted", race_entry({{"EndTime", "\"20261214190800\""}})},
        {"Course absent", race_entry({{"Course", kAbsent}})},
        {"Course empty", race_entry({{"Course", "\"\""}})},
        {"Course literally Unknown", race_entry({{"Course", "\"Unknown\""}})},
        {"Course a bare number", race_entry({{"Course", "7"}})},
        {"Rank absent", race_entry({{"Rank", kAbsent}})},
        {"Rank zero", race_entry({{"Rank", "0"}})},
        {"Rank quoted", race_entry({{"Rank", "\"3\""}})},
        {"Rank one above 32 bits", race_entry({{"Rank", "2147483648"}})},
        {"Rank negative", race_entry({{"Rank", "-3"}})},
    };
    const auto cfg = test_config();
    // The unchanged entry must be accepted first; otherwise the rejections below could all come
    // from some other defect of the layout and not from the one line each case changes.
    ASSERT_TRUE(parse_race_report(race_entry(), cfg, "S1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(parse_race_report(c.entry, cfg, "S1"));
    }
}

TEST(ParseRaceReport, RaceTime) {
    struct Case {
        const char* label;
        std::string begin, end, frames;
        std::int64_t ms;
        double sec;
        std::string begin_raw;
    };
    // The clock counts when both times are valid and the end is later than the beginning;
    // otherwise the time is frames * 1000 / 60, rounded toward zero. 7 frames give 7000 / 60 = 116
    // ms. The first three rows set one frame, which would give 16 ms, so a wrong choice of source
    // stands out. A result that doesn't fit 64 bits becomes 0.
    const std::vector<Case> cases = {
        {"two and a half minutes", "20261214190530", "20261214190800", "1", 150000, 150.0,
         "20261214190530"},
        {"across midnight and the year", "20261231235950", "20270101000010", "1", 20000, 20.0,
         "20261231235950"},
        {"across a leap day", "20280228235959", "20280301000000", "1", 86401000, 86401.0,
         "20280228235959"},
        {"month 13: frames", "20261214190530", "20261314190800", "90", 1500, 1.5, "20261214190530"},
        {"rounded toward zero", "20261214190530", "20261314190800", "7", 116, 0.116,
         "20261214190530"},
        {"February 29 of a common year", "20270228235959", "20270229000010", "60", 1000, 1.0,
         "20270228235959"},
        {"second 60 is not a time", "20261214190530", "20261214190760", "60", 1000, 1.0,
         "20261214190530"},
        {"begin equals end", "20261214190530", "20261214190530", "120", 2000, 2.0,
         "20261214190530"},
        {"begin after end", "20261214190900", "20261214190800", "120", 2000, 2.0, "20261214190900"},
        {"begin absent", kAbsent, "20261214190800", "8580", 143000, 143.0, ""},
        {"begin zero", "0", "20261214190800", "8580", 143000, 143.0, ""},
        {"begin of 13 digits", "2026121419053", "20261214190800", "60", 1000, 1.0, "2026121419053"},
        {"frames absent", kAbsent, "20261214190800", kAbsent, 0, 0.0, ""},
        {"frames zero", kAbsent, "20261214190800", "0", 0, 0.0, ""},
        {"frames overflow 64 bits before dividing", kAbsent, "5", "10000000000000000",
         166666666666666666, 166666666666666.666, ""},
        {"largest frames that fit", kAbsent, "5", "553402322211286548", 9223372036854775800,
         9223372036854775.8, ""},
        {"frames whose time does not fit", kAbsent, "5", "553402322211286549", 0, 0.0, ""},
        {"largest frames", kAbsent, "5", "9223372036854775807", 0, 0.0, ""},
    };
    const auto cfg = test_config();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An end time of "5" is no date, yet the race is accepted, since acceptance asks for a
        // nonzero number only. The rows with 10000000000000000 frames and more rely on this.
        // Multiplied by 1000 that count already exceeds 64 bits, although the quotient
        // 166666666666666666 fits, so the product must not be formed in a signed 64-bit integer.
        const auto r = parse_race_report(
            race_entry({{"BeginTime", c.begin}, {"EndTime", c.end}, {"RunTimeFrame", c.frames}}),
            cfg, "S1");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->raceTimeMs, c.ms);
        EXPECT_DOUBLE_EQ(r->raceTimeSec, c.sec);
        // The raw beginning is kept even when it is unusable as a time, as with 13 digits; it is
        // empty only when the field is absent or zero.
        EXPECT_EQ(r->beginTimeRaw, c.begin_raw);
        EXPECT_EQ(r->endTimeRaw, c.end);
    }
}

TEST(ParseRaceReport, DefaultsKeyAndCopiedSettings) {
    config::WatchConfig cfg;
    cfg.tournament_id = "T-1";
    cfg.player_name = "Zoé-2";
    // Set to a value that must not turn up in the result: the report takes its season from the
    // argument, not from the settings.
    cfg.season_id = "not this one";

    // Written while the emulator was still flushing: the later fields are missing.
    const std::string partial =
        "\n Report: {\n    \"Mode\": \"Offline\",\n    \"Course\": \"Neon "
        "Boulevard\",\n    \"Rank\": 1,\n    \"FinishReason\": "
        "\"Finish\",\n    \"EndTime\": 00020261214190800,\n    \"Rule\": \"\",";
    const auto r = parse_race_report(partial, cfg, "season-7");
    ASSERT_TRUE(r);
    // The end time passes through an integer, so the leading zeros of 00020261214190800 are gone
    // from the key and from endTimeRaw. Hyphens inside the tournament and player names are kept
    // without escaping, so the key can't be split reliably at its hyphens.
    EXPECT_EQ(r->raceKey, "T-1-20261214190800-Neon Boulevard-Zoé-2");
    EXPECT_EQ(r->tournamentId, "T-1");
    EXPECT_EQ(r->playerName, "Zoé-2");
    EXPECT_EQ(r->seasonId, "season-7");
    EXPECT_EQ(r->endTimeRaw, "20261214190800");
    EXPECT_EQ(r->beginTimeRaw, "");
    // Rule is present but empty, while the other five are absent; both read as "Unknown".
    for (const std::string* text :
         {&r->rule, &r->engine, &r->driver, &r->body, &r->tire, &r->wing}) {
        EXPECT_EQ(*text, "Unknown");
    }
    EXPECT_EQ(r->raceNo, 0);
    EXPECT_EQ(r->points, 0);
    EXPECT_EQ(r->raceTimeMs, 0);

    // Read again once complete: same race, same key.
    const auto complete = parse_race_report(std::string(partial) +
                                                "\n    \"Engine\": \"200cc\",\n    \"RaceNo\": "
                                                "2147483648,\n    \"Points\": 15\n}\n",
                                            cfg, "season-7");
    ASSERT_TRUE(complete);
    // The key uses only an end time and a course that the accepted partial entry already had, plus
    // the settings, so the fields that arrive later can't change it.
    EXPECT_EQ(complete->raceKey, r->raceKey);
    EXPECT_EQ(complete->engine, "200cc");
    EXPECT_EQ(complete->raceNo, 0);  // one above the largest 32-bit value
    EXPECT_EQ(complete->points, 15);
}

TEST(ParseRaceReport, FieldsComeFromTheFirstMatchingOccurrenceAnywhereInTheEntry) {
    // The log line after the report belongs to the entry and fills the field the report lacks;
    // the report's own Course wins over the later one.
    const std::string entry = race_entry({{"Rule", kAbsent}, {"Driver", "5"}}) +
                              "00:03:13.002 |W| Gpu: \"Rule\": \"GP\" \"Course\": \"Later\" "
                              "\"Driver\": \"Bolt\"\r\n";
    const auto r = parse_race_report(entry, test_config(), "S1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rule, "GP");
    EXPECT_EQ(r->course, "Sunset Harbor");
    // The report's own Driver is the bare number 5, which isn't a text value, so the lookup passes
    // over it and takes "Bolt" from the later log line.
    EXPECT_EQ(r->driver, "Bolt");
}

TEST(ParseRaceReport, TwoReadingsDifferOnlyInCreatedAt) {
    const auto cfg = test_config();
    auto a = parse_race_report(race_entry(), cfg, "S1");
    auto b = parse_race_report(race_entry(), cfg, "S1");
    ASSERT_TRUE(a && b);
    for (auto* r : {&*a, &*b}) {
        // yyyy-mm-ddThh:mm:ss[.fff|.ffffff|.fffffffff]+00:00
        const std::string& t = r->createdAtIso;
        // The form without a fraction has 25 characters, and a fraction adds its point and digits:
        // ".123456" makes 7. If the text were shorter than 25, the unsigned subtraction would wrap
        // to a huge number, which also fails the check below.
        const std::size_t fraction = t.size() - std::string("2026-12-14T19:00:00+00:00").size();
        EXPECT_TRUE(fraction == 0 || fraction == 4 || fraction == 7 || fraction == 10) << t;
        EXPECT_EQ(t[4], '-');
        EXPECT_EQ(t[10], 'T');
        EXPECT_EQ(t.substr(t.size() - 6), "+00:00");
        r->createdAtIso.clear();
    }
    EXPECT_EQ(*a, *b);
}

// ---------------------------------------------------------------- times

TEST(ParseLogTime, FourteenDigitsOfAValidDateAndTime) {
    struct Case {
        std::int64_t value;
        std::optional<LogTime> time;
    };
    // The digits are read as yyyymmddhhmmss, and 10000101000000 is the smallest value of fourteen
    // digits that forms a valid date. 2000 is a leap year because it divides by 400, while 1900 is
    // not. The last rows show that the count of digits decides, and that a minus sign doesn't
    // stand in for a missing one.
    const std::vector<Case> cases = {
        {20261214190530, LogTime{2026, 12, 14, 19, 5, 30}},
        {10000101000000, LogTime{1000, 1, 1, 0, 0, 0}},
        {99991231235959, LogTime{9999, 12, 31, 23, 59, 59}},
        {20240229120000, LogTime{2024, 2, 29, 12, 0, 0}},
        {20000229120000, LogTime{2000, 2, 29, 12, 0, 0}},
        {19000229120000, std::nullopt},  // a century is not a leap year...
        {20230229120000, std::nullopt},
        {20260431000000, std::nullopt},
        {20261301000000, std::nullopt},
        {20260001000000, std::nullopt},
        {20261200000000, std::nullopt},
        {20261232000000, std::nullopt},
        {20261214240000, std::nullopt},
        {20261214236000, std::nullopt},
        {20261214235960, std::nullopt},
        {2026121419053, std::nullopt},    // 13 digits
        {202612141905300, std::nullopt},  // 15 digits
        {-2026121419053, std::nullopt},   // 14 characters with the sign
        {0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_log_time(c.value), c.time);
    }
}

TEST(FormatCreatedAt, FractionOfNoneThreeSixOrNineDigits) {
    // The fraction takes the fewest digits out of 0, 3, 6 and 9 that lose nothing: 500000000 ns is
    // ".500", and 123456700 ns needs all nine. For -1 the seconds have to be rounded down, not
    // toward zero, so that the fraction stays positive: second -1 plus 999999999 ns, the last
    // instant of 1969.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "1970-01-01T00:00:00+00:00"},
        {1'797'275'273'000'000'000, "2026-12-14T19:07:53+00:00"},
        {1'797'275'273'500'000'000, "2026-12-14T19:07:53.500+00:00"},
        {1'797'275'273'001'000'000, "2026-12-14T19:07:53.001+00:00"},
        {1'797'275'273'000'001'000, "2026-12-14T19:07:53.000001+00:00"},
        {1'797'275'273'123'456'000, "2026-12-14T19:07:53.123456+00:00"},
        {1'797'275'273'123'456'700, "2026-12-14T19:07:53.123456700+00:00"},  // 100 ns clock
        {1'797'275'273'000'000'001, "2026-12-14T19:07:53.000000001+00:00"},
        {951'782'400'000'000'000, "2000-02-29T00:00:00+00:00"},
        {-1, "1969-12-31T23:59:59.999999999+00:00"},
    };
    for (const auto& [ns, text] : cases) {
        SCOPED_TRACE(ns);
        EXPECT_EQ(format_created_at(ns), text);
    }
}

// An entry that grows piece by piece, read by follow_entry from where it settled, must always
// give the summary of a whole read of the text so far: numbers whose digits go on, text values
// and names cut before their closing quote, white space cut inside a character, later
// occurrences that follow an earlier value of the wrong kind.
TEST(FollowEntry, GivesTheSummaryOfAWholeReadAfterEveryGrowth) {
    const std::vector<std::string> tokens = {
        "\"",       "\"Rank\"", "\"Mode\"", "\"Course\"", "\"EndTime\"", "\"FinishReason\"",
        "\"Ra",     "nk\"",     ":",        " ",          "\n",          "\xE2\x80\xA8",
        "\xE2\x80", "\xA8",     "1",        "23",         "Local",       "Finish",
        "Offline",  "Sunset",   "x",        "\"Local\"",  "\"Finish\"",  "\"\"",
        "\"12\"",
    };
    // Draws are taken straight from the engine with %, not through a distribution, so the texts
    // are the same with every standard library. The slight bias of % doesn't matter here.
    std::mt19937 rng(15);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = 5 + static_cast<int>(rng() % 60);
        for (int t = 0; t < count; ++t) text += tokens[rng() % tokens.size()];
        // Carries the state from one call to the next, so each text needs a fresh one. Reusing it
        // would start the next text from an offset that belongs to the previous one.
        EntryProgress progress;
        std::size_t end = 0;
        while (end < text.size()) {
            // Grows by 1 to 12 bytes, so the loop always advances, and a step may end inside a
            // name, a number or a multi-byte character. Clamping to the size makes the last prefix
            // the whole text.
            end = std::min(text.size(), end + 1 + rng() % 12);
            const std::string_view prefix(text.data(), end);
            // A resume point past the end would make the substr below throw std::out_of_range;
            // stopping here reports the mistake as a failed check.
            ASSERT_LE(progress.resume, end);
            // The caller's side of the agreement: each call gets the text from the resume offset
            // left by the previous call up to the current end, so bytes before that offset are not
            // shown again.
            const EntrySummary followed = follow_entry(progress, prefix.substr(progress.resume));
            ASSERT_EQ(followed, summarize_entry(prefix))
                << "text so far: " << std::string(prefix) << "\nwhole text: " << text;
            // The open flag must also match the verdict on the whole prefix, so a caller that
            // follows an entry can rely on it without reading the text again.
            ASSERT_EQ(progress.open, value_runs_into_end(prefix))
                << "text so far: " << std::string(prefix) << "\nwhole text: " << text;
        }
    }
}

// ---------------------------------------------------------------- values cut by the end

// A race entry with every field, as the emulator writes it, and where each field's match
// begins (its name's opening quote) and ends (just after its value).
struct LaidOutEntry {
    struct Span {
        std::string name;
        bool number;
        std::size_t begin, end;
    };
    std::string text;
    std::vector<Span> spans;
};

LaidOutEntry laid_out_race(long long end_time = 20261214190753) {
    // White space of one, two and three bytes around some colons, so that cuts fall inside them.
    const struct {
        const char* name;
        std::string value;
        const char* colon;
    } fields[] = {
        {"Mode", "\"Local\"", ": "},
        {"Rule", "\"VS\"", ": "},
        {"Engine", "\"150cc\"", ":\t"},
        {"Course", "\"Rainbow Road\"", " :\xC2\xA0"},
        {"RaceNo", "4", ": "},
        {"Rank", "3", "\xE3\x80\x80: "},
        {"Points", "10", ": "},
        {"Driver", "\"Comet\"", ": "},
        {"Body", "\"Pipe Frame\"", ": "},
        {"Tire", "\"Roller\"", ":\r\n "},
        {"FinishReason", "\"Finish\"", ": "},
        {"BeginTime", "20261214190530", ": "},
        {"EndTime", std::to_string(end_time), ": "},
        {"RunTimeFrame", "8580", ": "},
        {"Wing", "\"Cloud Glider\"", ": "},
    };
    LaidOutEntry e;
    // "Lap" here and "is_online" at the end are not fields of a race. They are there so that a cut
    // inside them can be told from a cut inside a field.
    e.text = "\n Kind: Normal\n Room: race_result \n Report: {\n    \"Lap\": 2,\n";
    for (const auto& f : fields) {
        e.text += "    ";
        const std::size_t begin = e.text.size();
        e.text += "\"" + std::string(f.name) + "\"" + f.colon + f.value;
        // A value that starts with a quote is a text, anything else a number. The spans hold
        // offsets, not views, because the text goes on growing and may move in memory. The end is
        // taken before the comma is added, so it lies just after the value.
        e.spans.push_back({f.name, f.value.front() != '"', begin, e.text.size()});
        e.text += ",\n";
    }
    e.text += "    \"is_online\": False\n}\n";
    return e;
}

// Written out from the layout: a cut leaves a value open when it falls inside a field's match
// (from just after its name's opening quote up to its closing quote, or up to and including
// its last digit, since more digits may come), or when the text ends in a quote that may still
// open the name of a field not written yet.
bool open_by_layout(const LaidOutEntry& e, std::size_t cut) {
    bool all_written = true;
    for (const auto& s : e.spans) {
        // In "RaceNo": 4, which is 11 characters long, the cuts 1 to 11 past its beginning are
        // open. At 11 the digit is complete but another could follow, and only the comma at 12
        // settles it.
        if (s.begin < cut && (cut < s.end || (s.number && cut == s.end))) return true;
        all_written = all_written && s.end <= cut;
    }
    // In "Mode": "Local" the cut 15 characters past the beginning comes just after the closing
    // quote. The value itself is finished, but the same quote could open the name of the next
    // field, as a name may begin at any quote. Once every field is written, such a quote can't
    // change anything.
    return cut > 0 && e.text[cut - 1] == '"' && !all_written;
}

TEST(ValueRunsIntoEnd, EveryCutOfEveryValueOfARaceIsOpen) {
    const LaidOutEntry e = laid_out_race();
    // open_by_layout judges by the spans alone, so a field missing from the layout would make its
    // answers wrong without any sign of it.
    ASSERT_EQ(e.spans.size(), 15u);
    // Runs up to and including the size, so that both the empty text and the complete entry are
    // tried.
    for (std::size_t cut = 0; cut <= e.text.size(); ++cut) {
        const std::string_view prefix(e.text.data(), cut);
        EXPECT_EQ(value_runs_into_end(prefix), open_by_layout(e, cut))
            << "cut at " << cut << " after: " << std::string(prefix);
    }
}

// Whatever is appended to an entry that is not open, every field already matched keeps its
// value: checked by PCRE2 on the cuts of a race and on text made to extend them.
TEST(ValueRunsIntoEnd, ASettledValueIsNotChangedByAnythingAppended) {
    test::Pcre2Oracle oracle;
    const LaidOutEntry e = laid_out_race();
    // Each tail aims at one way of changing a value: more digits, a quote that closes a text or
    // opens a name, the rest of a name cut after its first letters, a colon after white space, or
    // a second occurrence of a field that was already read.
    const std::vector<std::string> appended = {
        "0",
        "7,",
        "\"",
        "\": 9,",
        "ank\": 9,",
        "\"Rank\": 9,",
        "\"EndTime\": 1,",
        "\"Course\": \"X\"",
        "\xC2\xA0: 5,",
        "x\"",
        "\n}\n",
    };
    std::size_t settled = 0;
    for (std::size_t cut = 0; cut <= e.text.size(); ++cut) {
        const std::string prefix = e.text.substr(0, cut);
        // Besides the open cuts, this leaves out those inside a multi-byte character. Such
        // characters stand only around the colons in this layout, within a field's match, so the
        // prefixes handed to the oracle, which checks UTF-8 by default, end on whole characters.
        if (value_runs_into_end(prefix)) continue;
        ++settled;
        std::vector<std::string> tails = appended;
        tails.push_back(e.text.substr(cut));
        for (const auto& tail : tails) {
            const std::string grown = prefix + tail;
            for (const auto& s : e.spans) {
                SCOPED_TRACE("cut at " + std::to_string(cut) + ", field " + s.name + ", appended " +
                             tail);
                if (s.number) {
                    const auto before = oracle.extract_i64(prefix, s.name);
                    // 0 means that the field was not matched yet. The tail may then supply it, and
                    // a new value is no contradiction; the same goes for "Unknown" below.
                    if (before != 0) {
                        EXPECT_EQ(oracle.extract_i64(grown, s.name), before);
                    }
                } else {
                    const auto before = oracle.extract_text(prefix, s.name);
                    if (before != "Unknown") {
                        EXPECT_EQ(oracle.extract_text(grown, s.name), before);
                    }
                }
            }
        }
    }
    // Without this count the test would pass even if every cut were reported open, because the
    // loop would then skip them all.
    EXPECT_GT(settled, 50u) << "most cuts between two fields are settled";
}

TEST(ValueRunsIntoEnd, Cases) {
    const struct {
        const char* what;
        // Whether the end is open depends on what could still follow. "Poi" can become Points, but
        // no field starts with "Gho". The bytes E2 80 may turn into a white-space character such
        // as U+2028, while a complete é after "Rank" rules the match out. The second "Rank": 4 is
        // settled because the first occurrence has already given the value, whatever digits come
        // after.
        std::string entry;
        bool open;
    } cases[] = {
        {"empty", "", false},
        {"noise only", " Kind: Normal\n", false},
        {"digits of the end time cut", "\"Mode\": \"Local\", \"EndTime\": 20260315", true},
        {"digits then a comma", "\"Mode\": \"Local\", \"EndTime\": 20260315,", false},
        {"a text value not closed", "\"Course\": \"Rainbow Ro", true},
        {"a name cut", "\"Rank\": 1, \"Poi", true},
        {"a name cut that no field has", "\"Rank\": 1, \"Gho", false},
        {"a name without its colon", "\"Rank\"", true},
        {"a name and its colon", "\"Rank\" :  ", true},
        {"a number that is not a field", "\"Lap\": 12", false},
        {"a field of the wrong kind", "\"Rank\": \"3", false},
        {"a field already read earlier", "\"Rank\": 3, \"Rank\": 4", false},
        {"a quote that may open a field not written yet", "\"Mode\": \"Local\"", true},
        {"a closing quote when every field is written",
         "\"Mode\": \"Local\", \"Rule\": \"VS\", \"Engine\": \"e\", \"Course\": \"c\", "
         "\"RaceNo\": 1, \"Rank\": 1, \"Points\": 1, \"Driver\": \"d\", \"Body\": \"b\", "
         "\"Tire\": \"t\", \"FinishReason\": \"Finish\", \"BeginTime\": 1, "
         "\"EndTime\": 2, \"RunTimeFrame\": 1, \"Wing\": \"w\"",
         false},
        {"white space cut inside a character", "\"Rank\"\xE2\x80", true},
        {"a complete character that is not white space", "\"Rank\"\xC3\xA9", false},
        {"an empty text value", "\"Course\": \"\",", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(value_runs_into_end(c.entry), c.open);
    }
}

// An entry is complete once its report object closes or a log line follows it, and no value runs
// into the end; a pause in the writing is no sign of it.
TEST(EntryIsComplete, NeedsTheObjectClosedOrALogLineAfterIt) {
    const std::string head = "\n Kind: Normal\n Room: race_result \n Report: {\n";
    // Ends in the digits of EndTime with nothing after them, so each case decides whether the
    // number is finished: ",\n" or "\n}" ends it, and cutting off three digits leaves it open.
    const std::string body = "    \"Mode\": \"Local\",\n    \"EndTime\": 20261214190753";
    const struct {
        const char* what;
        // Braces count only outside text values, and here an escaped quote doesn't end a text,
        // unlike in extract_text. If "a\"}" ended at the escaped quote, its brace would seem to
        // close the report. Nested braces must balance: after { "a": 1 } the report's own brace is
        // still open.
        std::string entry;
        // A following log line counts only once enough of it is there, so "00:03:13.0" is not
        // sufficient. Neither sign is enough on its own: with "EndTime": 2026 at the very end the
        // entry stays incomplete, although a log line came before it.
        bool complete;
    } cases[] = {
        {"the object still open", head + body + ",\n", false},
        {"the object closed", head + body + "\n}\n", true},
        {"the object closed, nothing after the brace", head + body + "\n}", true},
        {"a brace inside a text value does not close it",
         head + "    \"Course\": \"}\",\n" + body + ",\n", false},
        {"an escaped quote keeps the text open",
         head + "    \"Course\": \"a\\\"}\",\n" + body + ",\n", false},
        {"a nested object closed, the report not",
         head + "    \"Ghosts\": { \"a\": 1 },\n" + body + ",\n", false},
        {"a value cut at the end", head + body.substr(0, body.size() - 3), false},
        {"a log line after it", head + body + ",\n00:03:13.002 |W| GPU Shader cache miss.\n", true},
        {"a log line after it, still being written", head + body + ",\n00:03:13.0", false},
        {"a log line after an entry without an object",
         "\r\n \"Mode\": \"Offline\",\r\n00:00:40.243 |S| Stubbed.\r\n", true},
        {"a later field cut after a log line",
         "\r\n00:00:40.243 |S| Stubbed.\r\n \"EndTime\": 2026", false},
        {"an empty entry", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(entry_is_complete(c.entry), c.complete);
    }
}

}  // namespace
}  // namespace zorvex::watcher
