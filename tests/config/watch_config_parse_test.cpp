/*
 * Checks parse_watch_config, which turns the text of a settings document into a WatchConfig or
 * into an error string with a line and a column. settings_text builds a valid object whose db_id
 * and season lines can be swapped, and full_config holds the values its defaults must parse to.
 * One test walks a table of accepted shapes and compares whole configs, another walks a table of
 * faulty texts and compares whole messages. The positions in that second table depend on the exact
 * spacing and line order of settings_text, so the two have to change together.
 */
#include <gtest/gtest.h>

#include <string>

#include "zorvex/config/watch_config.hpp"

namespace zorvex::config {
namespace {

// A complete settings file; line 5 holds db_id, line 10 season_id, line 11 the closing brace.
std::string settings_text(const std::string& db_id_line = R"(  "db_id": "races-db",)",
                          const std::string& season_line = R"(  "season_id": "season-3")") {
    return "{\n"
           "  \"appwrite_endpoint\": \"https://cloud.example/v1\",\n"
           "  \"appwrite_project\": \"proj-1\",\n"
           "  \"appwrite_api_key\": \"secret-key\",\n" +
           db_id_line + "\n" +
           "  \"collection_id\": \"races\",\n"
           "  \"ryujinx_log_dir\": "
           "\"C:\\\\Users\\\\Zo\\u00eb\\\\AppData\\\\Roaming\\\\Ryujinx\\\\logs\",\n"
           "  \"player_name\": \"Zo\xC3\xAB\",\n"
           "  \"tournament_id\": \"cup-7\",\n" +
           season_line + "\n}\n";
}

// Mirrors the defaults of settings_text field by field. A change to one of the two needs the same
// change in the other, or the object-form tests fail.
WatchConfig full_config() {
    WatchConfig c;
    c.appwrite_endpoint = "https://cloud.example/v1";
    c.appwrite_project = "proj-1";
    c.appwrite_api_key = "secret-key";
    c.db_id = "races-db";
    c.collection_id = "races";
    c.ryujinx_log_dir = "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming\\Ryujinx\\logs";
    c.player_name = "Zo\xC3\xAB";
    c.tournament_id = "cup-7";
    c.season_id = "season-3";
    return c;
}

// Without member names the position alone decides the setting: endpoint, project, key, db,
// collection, log folder, player, tournament and then the optional season.
const char* const positional9 = R"(["https://e/v1","p","k","db","col","/logs","Zoe","cup","s9"])";
const char* const positional8 = R"(["https://e/v1","p","k","db","col","/logs","Zoe","cup"])";

TEST(ParseWatchConfig, ReadsTheObjectForm) {
    const auto r = parse_watch_config(settings_text());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), full_config());
}

struct GoodCase {
    const char* label;
    std::string text;
    WatchConfig expected;
};

TEST(ParseWatchConfig, AcceptsEveryAllowedShape) {
    WatchConfig no_season = full_config();
    no_season.season_id = "season-0";

    // season_id is not set here, so eight strings have to give the same season as a
    // default-constructed WatchConfig.
    WatchConfig positional;
    positional.appwrite_endpoint = "https://e/v1";
    positional.appwrite_project = "p";
    positional.appwrite_api_key = "k";
    positional.db_id = "db";
    positional.collection_id = "col";
    positional.ryujinx_log_dir = "/logs";
    positional.player_name = "Zoe";
    positional.tournament_id = "cup";
    WatchConfig positional9_config = positional;
    positional9_config.season_id = "s9";

    WatchConfig escapes = full_config();
    escapes.db_id = std::string("a\tb\0c/\xF0\x9F\x98\x80", 10);
    WatchConfig empty_db = full_config();
    empty_db.db_id = "";

    // The log folder may be left out or empty: the emulator's own is then found.
    std::string no_log_dir = settings_text();
    // Cuts from the indent of one member to the indent of the next, so the comma and the line
    // break go too and the rest stays valid JSON.
    no_log_dir.erase(
        no_log_dir.find("  \"ryujinx_log_dir\""),
        no_log_dir.find("  \"player_name\"") - no_log_dir.find("  \"ryujinx_log_dir\""));
    WatchConfig found_log_dir = full_config();
    found_log_dir.ryujinx_log_dir = "";

    std::string crlf = settings_text();
    // Inserting the carriage return moves the line feed to at + 1, so the search goes on from at +
    // 2. A step of one would find the same line feed again and never end.
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) {
        crlf.insert(at, "\r");
    }

    // Some rows carry bait: a parser that matched nested names would trip over the db_id of 1
    // inside the comment member, and one that ignored case would report the 5 in DB_ID as a wrong
    // type.
    const GoodCase cases[] = {
        {"season_id absent gives season-0",
         settings_text(R"(  "db_id": "races-db",)", R"(  "x": "y")"), no_season},
        {"unknown members of every kind are read over",
         settings_text(
             R"(  "comment": {"a": [1, 2.5e3, null, true, {"db_id": 1}], "b": {}}, "_": [[]],)"
             R"( "db_id": "races-db",)"),
         full_config()},
        {"keys differing in case are unknown",
         settings_text(R"(  "DB_ID": 5, "db_id": "races-db",)"), full_config()},
        {"escapes, an embedded NUL and a surrogate pair",
         settings_text(R"(  "db_id": "a\tb\u0000c\/\ud83d\ude00",)"), escapes},
        {"empty value", settings_text(R"(  "db_id": "",)"), empty_db},
        {"ryujinx_log_dir absent", no_log_dir, found_log_dir},
        {"CRLF line ends", crlf, full_config()},
        {"trailing JSON whitespace", settings_text() + " \t\r\n\n", full_config()},
        {"positional form with nine", positional9, positional9_config},
        {"positional form with eight", std::string(" \n") + positional8 + "\n", positional},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = parse_watch_config(c.text);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), c.expected);
    }
}

struct BadCase {
    const char* label;
    std::string text;
    std::string error;
};

// Columns count characters; a problem with a token is placed on its last character.
TEST(ParseWatchConfig, DescribesTheFirstProblemWithItsPosition) {
    std::string no_player = settings_text();
    no_player.erase(no_player.find("  \"player_name\""),
                    no_player.find("  \"tournament_id\"") - no_player.find("  \"player_name\""));
    // A worked column: two spaces, the seven characters of "db_id" with its quotes, a colon and a
    // space fill columns 1 to 11, so the 5 is at 12, and the six characters of -1.5e3 end at 17.
    // In the row with a raw é, that letter takes two bytes but one column, which puts the 5 at 28
    // and not 29. The empty text has no character to point at, hence column 0.
    const BadCase cases[] = {
        {"db_id as integer", settings_text(R"(  "db_id": 5,)"),
         "invalid type: integer `5`, expected a string at line 5 column 12"},
        {"db_id as negative exponent", settings_text(R"(  "db_id": -1.5e3,)"),
         "invalid type: floating point `-1.5e3`, expected a string at line 5 column 17"},
        {"db_id as null", settings_text(R"(  "db_id": null,)"),
         "invalid type: null, expected a string at line 5 column 15"},
        {"db_id as boolean", settings_text(R"(  "db_id": true,)"),
         "invalid type: boolean `true`, expected a string at line 5 column 15"},
        {"db_id as array", settings_text(R"(  "db_id": ["races-db"],)"),
         "invalid type: sequence, expected a string at line 5 column 12"},
        {"db_id as object", settings_text(R"(  "db_id": {},)"),
         "invalid type: map, expected a string at line 5 column 12"},
        {"columns count characters", settings_text(R"(  "n\u00e9": "é", "db_id": 5,)"),
         "invalid type: integer `5`, expected a string at line 5 column 28"},
        {"db_id twice", settings_text(R"(  "db_id": "a", "db_id": "b",)"),
         "duplicate field `db_id` at line 5 column 23"},
        {"missing field is placed on the closing brace", no_player,
         "missing field `player_name` at line 10 column 1"},
        {"first missing field in declared order", "{}",
         "missing field `appwrite_endpoint` at line 1 column 2"},
        {"byte-order mark", "\xEF\xBB\xBF" + settings_text(),
         "byte-order mark is not allowed at line 1 column 1"},
        {"trailing characters", settings_text() + "  x", "trailing characters at line 12 column 3"},
        {"second value", std::string(positional8) + " []",
         "trailing characters at line 1 column 57"},
        {"positional form too short", R"(["a","b","c","d","e","f","g"])",
         "invalid length 7, expected 8 or 9 strings at line 1 column 29"},
        {"positional form too long", R"(["a","b","c","d","e","f","g","h","i","j"])",
         "invalid length 10, expected 8 or 9 strings at line 1 column 41"},
        {"positional form with a number", R"(["a","b",3,"d","e","f","g","h"])",
         "invalid type: integer `3`, expected a string at line 1 column 10"},
        {"top-level string", R"("settings")",
         "invalid type: string, expected an object or an array of strings at line 1 column 10"},
        {"empty text", "", "the document is empty at line 1 column 0"},
        {"single backslashes", settings_text(R"(  "db_id": "C:\Users",)"),
         "invalid escape character in string at line 5 column 15"},
        {"lone low surrogate escape", settings_text(R"(  "db_id": "\udc00",)"),
         "the surrogate pair in string is invalid at line 5 column 19"},
        {"lone high surrogate escape", settings_text(R"(  "db_id": "\ud800x",)"),
         "the surrogate pair in string is invalid at line 5 column 13"},
        {"lone surrogate in an unknown member",
         settings_text(R"(  "x": ["\udfff"], "db_id": "d",)"),
         "the surrogate pair in string is invalid at line 5 column 16"},
        {"raw bytes that are not UTF-8", settings_text("  \"db_id\": \"\xC3(\","),
         "invalid encoding in string at line 5 column 13"},
        {"trailing comma", R"({"db_id": "x",})",
         "missing a name for object member at line 1 column 15"},
        {"malformed unknown member", settings_text(R"(  "comment": [1,],)"),
         "invalid value at line 5 column 17"},
        {"unterminated", R"({"db_id": "x)",
         "missing a closing quotation mark in string at line 1 column 12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = parse_watch_config(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace zorvex::config
