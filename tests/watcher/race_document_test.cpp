/*
 * Pins the JSON sent to store a race, down to its bytes. Most race tests start from one sample
 * race parsed out of a fixture log, change a field or two, and check either the document tree, the
 * serialized envelope or both against each other. The number formatter is tested apart, with
 * chosen values and then with a seeded sweep. Since the envelope text and the tree are produced by
 * separate code, a member added to one has to be added to the other, or the comparisons here fail.
 */
#include "zorvex/watcher/race_document.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "race_document_json.hpp"

namespace zorvex::watcher {
namespace {

// Binary mode keeps the fixture's bytes free of newline translation. A file that can't be opened
// is reported by name, and the caller then gets an empty string, because EXPECT does not stop the
// function.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(ZORVEX_FIXTURES_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The accepted race of the sample log, read with a fixed reading time.
RaceReport sample_race() {
    // Both names end up in the race key, as in cup-2026-20261214190753-Sunset Harbor-Zoé, so
    // changing them also changes the document id expected below. The accented letter carries
    // non-ASCII text through the whole path.
    config::WatchConfig cfg;
    cfg.tournament_id = "cup-2026";
    cfg.player_name = "Zoé";
    const std::string log = read_fixture("logs/Ryujinx_1.3.2_2026-12-14_19-00-00.log");
    const auto entries = split_play_reports(log);
    EXPECT_EQ(entries.size(), 5u);
    auto r = parse_race_report(entries.at(1), cfg, "season-3");
    EXPECT_TRUE(r);
    // Overwrites the reading time set while parsing, since the byte comparison needs a constant
    // value.
    r->createdAtIso = "2026-12-14T19:07:55.123+00:00";
    return *r;
}

// The expected time follows from the two raw stamps: 19:05:30 to 19:07:53 is 2 min 23 s, hence
// 143000 ms and 143.0 s.
TEST(RaceDocument, EnvelopeBytesForTheSampleRace) {
    // The collection routes name the id documentId.
    EXPECT_EQ(creation_envelope_json(sample_race(), backend::DatabaseApi::collections),
              R"j({"data":{"beginTimeRaw":"20261214190530","body":"Pipe Frame",)j"
              R"j("course":"Sunset Harbor","createdAtIso":"2026-12-14T19:07:55.123+00:00",)j"
              R"j("driver":"Comet","endTimeRaw":"20261214190753","engine":"150cc",)j"
              R"j("finishReason":"Finish","mode":"Local","playerName":"Zoé","points":10,)j"
              R"j("raceKey":"cup-2026-20261214190753-Sunset Harbor-Zoé","raceNo":1,)j"
              R"j("raceTimeMs":143000,"raceTimeSec":143.0,"rank":3,"rule":"VS",)j"
              R"j("seasonId":"season-3","tire":"Roller","tournamentId":"cup-2026",)j"
              R"j("wing":"Cloud Glider"},"documentId":"ra08606b8f7b920e47dcd75fc169c9ed12da"})j");
    // The TablesDB routes, which the upload tries first, name it rowId.
    EXPECT_TRUE(
        creation_envelope_json(sample_race())
            .ends_with(
                R"j("wing":"Cloud Glider"},"rowId":"ra08606b8f7b920e47dcd75fc169c9ed12da"})j"));
}

TEST(RaceDocument, MembersTypesAndOrder) {
    RaceReport r = sample_race();
    r.beginTimeRaw = "";  // a race read without BeginTime
    // The default nlohmann object sorts its keys, so iteration gives them alphabetically whatever
    // order they were inserted in. The envelope text has to follow that same order.
    const nlohmann::json doc = to_race_document(r);
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "beginTimeRaw", "body",    "course",       "createdAtIso", "driver",
                        "endTimeRaw",   "engine",  "finishReason", "mode",         "playerName",
                        "points",       "raceKey", "raceNo",       "raceTimeMs",   "raceTimeSec",
                        "rank",         "rule",    "seasonId",     "tire",         "tournamentId",
                        "wing"}));
    // Types are checked apart from values because the library treats 143 and 143.0 as equal, so a
    // value comparison would miss an integer turned into a float.
    for (const char* key : {"rank", "raceNo", "points", "raceTimeMs"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(doc.at(key).is_number_integer());
    }
    EXPECT_TRUE(doc.at("raceTimeSec").is_number_float());
    EXPECT_TRUE(doc.at("beginTimeRaw").is_string());
    EXPECT_EQ(doc.at("beginTimeRaw"), "");
    EXPECT_TRUE(doc.at("endTimeRaw").is_string());

    // The envelope reads back as the same document.
    const auto back = nlohmann::json::parse(creation_envelope_json(r));
    // Comparing the whole object also proves that the envelope holds no member besides data and
    // rowId.
    EXPECT_EQ(back, (nlohmann::json{{"data", doc}, {"rowId", race_document_id(r.raceKey)}}));
    EXPECT_NE(creation_envelope_json(r).find(R"j("beginTimeRaw":"")j"), std::string::npos);
}

TEST(RaceDocument, TextIsEscapedOnlyWhereJsonRequires) {
    struct Case {
        const char* label;
        std::string text;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"non-ASCII unchanged", "Zoé — 東京 🏁", "\"Zoé — 東京 🏁\""},
        {"line and paragraph separators unchanged", "a\u2028b\u2029", "\"a\u2028b\u2029\""},
        {"DEL unchanged", "a\x7F", "\"a\x7F\""},
        {"quote and backslash", "a\"b\\c", R"j("a\"b\\c")j"},
        {"control characters", std::string("\n\r\t\b\f\x01\x1F") + '\0',
         R"j("\n\r\t\b\f\u0001\u001f\u0000")j"},
        {"forward slash unchanged", "a/b", "\"a/b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RaceReport r = sample_race();
        r.playerName = c.text;
        const std::string body = creation_envelope_json(r);
        // The comma after the value shows that the string ends exactly there, with nothing
        // appended. Parsing the body afterwards confirms that the escapes decode to the original
        // text.
        EXPECT_NE(body.find("\"playerName\":" + c.json + ","), std::string::npos) << body;
        EXPECT_EQ(nlohmann::json::parse(body)["data"]["playerName"], c.text);
    }
}

TEST(RaceDocument, ReadingTimeIsTheOnlyDifferenceBetweenTwoReadings) {
    RaceReport a = sample_race();
    RaceReport b = a;
    b.createdAtIso = "2026-12-14T19:09:00+00:00";
    const auto da = to_race_document(a);
    const auto db = to_race_document(b);
    // The diff is a JSON Patch with one operation per changed place, so a size of one means that
    // no other member depends on the reading time.
    const auto patch = nlohmann::json::diff(da, db);
    ASSERT_EQ(patch.size(), 1u);
    EXPECT_EQ(patch[0]["path"], "/createdAtIso");
}

TEST(RaceDocument, RaceTimeSecondsNeverUseAnExponent) {
    RaceReport r = sample_race();
    r.raceTimeMs = 9223372036854775800;
    // The quotient lies above 2^53, where neighbouring doubles are 2 apart, so 9223372036854775.8
    // becomes 9223372036854776 and is written with ".0".
    r.raceTimeSec = static_cast<double>(r.raceTimeMs) / 1000.0;
    const std::string body = creation_envelope_json(r);
    EXPECT_NE(body.find(R"j("raceTimeMs":9223372036854775800,"raceTimeSec":9223372036854776.0,)j"),
              std::string::npos)
        << body;
}

// Whole numbers keep ".0" so that they read back as floats, and very large or small ones are
// written out in full. For 166666666666666.666 the doubles are 1/32 apart, so two decimals are
// enough to identify the nearest one.
TEST(FormatJsonDouble, ShortestRoundTripWithAFraction) {
    const std::vector<std::pair<double, std::string>> cases = {
        {83.316, "83.316"},
        {60.0, "60.0"},
        {0.0, "0.0"},
        {1.5, "1.5"},
        {0.116, "0.116"},
        {143.0, "143.0"},
        {0.1, "0.1"},
        {0.001, "0.001"},
        {1e-7, "0.0000001"},
        {150000000000000.0, "150000000000000.0"},
        {166666666666666.666, "166666666666666.66"},
        {9223372036854775.807, "9223372036854776.0"},
        {1e21, "1000000000000000000000.0"},
        {-2.5, "-2.5"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_json_double(value), text);
    }
}

TEST(FormatJsonDouble, ReadsBackAsTheSameDouble) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<std::int64_t> ms(0, std::numeric_limits<std::int64_t>::max());
    for (int i = 0; i < 10000; ++i) {
        // The first half steps evenly from 0 to 39587081 ms, about eleven hours; the second half
        // draws from the whole non-negative 64-bit range.
        const std::int64_t m = i < 5000 ? i * 7919 : ms(rng);
        const double value = static_cast<double>(m) / 1000.0;
        const std::string text = format_json_double(value);
        SCOPED_TRACE(text);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos);
        ASSERT_NE(text.find('.'), std::string::npos);
        ASSERT_NE(text.back(), '.');
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(back, value);
        // Shortest: one digit fewer no longer reads back (a trailing ".0" is the floor).
        if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") != 0) {
            // For example, 7.919 cut to 7.91 must give another double, or the last digit was not
            // needed.
            std::from_chars(text.data(), text.data() + text.size() - 1, back);
            ASSERT_NE(back, value);
        }
    }
}

// The envelope is written member by member; the same document built as a JSON tree and dumped
// by the library must give the same bytes, whatever the strings hold.
TEST(RaceDocument, EnvelopeMatchesTheLibrarysOwnDump) {
    // The explicit length of 23 keeps the embedded NUL and the text after it. The last entry holds
    // bytes that are not valid UTF-8, including an encoded surrogate.
    const std::string hostile[] = {
        "plain",
        "",
        "Zo\xC3\xA9 \xE5\xAF\x8C\xE5\xA3\xAB \xF0\x9F\x8F\x81",
        "quote \" and backslash \\ and slash /",
        std::string("controls \n\r\t\b\f\x01\x1f\x7f \0 end", 23),
        "invalid \xFF\xC3 bytes \xED\xA0\x80",
    };
    for (const auto& value : hostile) {
        SCOPED_TRACE(value);
        RaceReport r = sample_race();
        // The key is replaced too, so the id is derived from the same difficult text on both
        // sides.
        r.course = r.driver = r.playerName = r.raceKey = value;
        r.raceTimeSec = 0.116;
        r.raceTimeMs = -5;
        const nlohmann::json envelope = {{"data", to_race_document(r)},
                                         {"rowId", race_document_id(value)}};
        // The dump is compact and leaves non-ASCII text unescaped. The replace handler turns
        // invalid UTF-8 into U+FFFD where the default would throw, so the hand-written envelope
        // must substitute it at the same places.
        EXPECT_EQ(creation_envelope_json(r),
                  envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

}  // namespace
}  // namespace zorvex::watcher
