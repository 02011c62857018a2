/*
 * Loads settings from real files in a temp tree and checks the values, the per-user copy and the
 * debug log that result. The places are searched in order: the per-user folder, beside the
 * program, its resources folder, the working folder, then the nearest file on a walk upwards. A
 * file found outside the per-user folder is copied there, and that copy is read first by the next
 * load. Tests that load twice rely on this, and those that try several files must keep a copy from
 * one case away from the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"
#include "zorvex/config/watch_config.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::config {
namespace {

using namespace zorvex::testing;
namespace fs = std::filesystem;

// PLAYER is a placeholder that settings_for fills in. There is no season_id, which one test
// expects to load as "season-0". db_id must stay on the fifth line, because bad_settings_error
// names that position.
const char* const good_settings = R"({
  "appwrite_endpoint": "https://cloud.example/v1",
  "appwrite_project": "proj-1",
  "appwrite_api_key": "secret-key-4242",
  "db_id": "races-db",
  "collection_id": "races",
  "ryujinx_log_dir": "/home/zoe/.config/Ryujinx/logs",
  "player_name": "PLAYER",
  "tournament_id": "cup-7"
}
)";

std::string settings_for(const std::string& player) {
    std::string text = good_settings;
    // Replaces the six letters of PLAYER; the key player_name is in lower case and does not match.
    // The name goes in without JSON escaping, so it must hold no quotes or backslashes.
    text.replace(text.find("PLAYER"), 6, player);
    return text;
}

const std::string bad_settings = [] {
    std::string text = good_settings;
    // The 10 characters are races-db with its two quotes, so the result is still valid JSON, but
    // with a value of the wrong type.
    text.replace(text.find("\"races-db\""), 10, "null");
    return text;
}();
// In the line '  "db_id": null,' the word null takes columns 12 to 15, so the position reported is
// that of its last letter.
const std::string bad_settings_error = "invalid type: null, expected a string at line 5 column 15";

// A program installed deep enough in a temp tree that the upward walk never leaves the tree,
// a per-user folder that does not exist yet and a working folder; the debug log lands in the
// working folder.
class LoadWatchConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log checks need a relative log path, which resolves to the working folder. An
        // absolute one would send the lines elsewhere, so the test is skipped.
        if (platform::debug_log_path(platform::executable_path()).is_absolute()) {
            GTEST_SKIP() << "a watcher.config.json above the test program would receive the log";
        }
        fs::create_directories(bin_);
        fs::create_directories(work_);
        // Entered last, since the folder has to exist first.
        cwd_.emplace(work_);
    }

    std::string log_text() const { return read_file(work_ / "watcher_debug.log"); }

    // The messages of the debug lines, without their time.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> out;
        // Keeps what follows the first "] ", the end of the time: a line ending in "] loaded
        // config from: x" gives "loaded config from: x". Every log line must contain that mark.
        for (const auto& line : split_lines(log_text()))
            out.push_back(line.substr(line.find("] ") + 2));
        return out;
    }

    void clear_log() const { fs::remove(work_ / "watcher_debug.log"); }

    // Members are initialised in this order and destroyed in reverse. root_ stays first because
    // the paths below are built from it, and cwd_ stays last so that the working folder is left
    // before the tree is removed.
    TempDir root_;
    // The upward walk looks into five folders, counting the program's own: bin, app, c, b and a.
    // All of them lie inside the temp tree, so a settings file elsewhere on the machine cannot be
    // picked up.
    fs::path bin_ = root_ / "a/b/c/app/bin";
    fs::path work_ = root_ / "work";
    fs::path per_user_ = root_ / "roaming/zorvex-client";
    fs::path beside_ = bin_ / "watcher.config.json";
    fs::path resources_ = bin_ / "resources" / "watcher.config.json";
    fs::path copy_ = per_user_ / "watcher.config.json";
    ConfigEnvironment env_{per_user_, bin_ / "zorvex-client"};
    std::optional<WorkingDir> cwd_;
};

TEST_F(LoadWatchConfig, FileBesideTheProgramIsCopiedAndTheCopyWinsAfterwards) {
    write_file(beside_, settings_for("Zoe"));

    auto first = load_watch_config(env_);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value().player_name, "Zoe");
    // The file names no season, so this is the default.
    EXPECT_EQ(first.value().season_id, "season-0");
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"loaded config from: " + platform::path_text(beside_),
                                        "copied config to: " + platform::path_text(copy_)}));
    EXPECT_EQ(read_file(copy_), settings_for("Zoe"));
#ifndef _WIN32  // on Windows the per-user folder's inherited permissions keep the copy private
    struct stat st {};
    // st_mode also holds the file type; the mask leaves only the permission bits.
    ASSERT_EQ(::stat(copy_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy holds the API key: owner only";
#endif
    EXPECT_EQ(log_text().find("secret-key-4242"), std::string::npos);

    // Edits beside the program no longer matter.
    write_file(beside_, settings_for("Changed"));
    // Without this the lines of the first load would be compared too. The second load logs no
    // copy, because it reads the copy itself.
    clear_log();
    auto second = load_watch_config(env_);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value().player_name, "Zoe");
    EXPECT_EQ(log_messages(),
              std::vector<std::string>{"loaded config from: " + platform::path_text(copy_)});
}

TEST_F(LoadWatchConfig, BadFileIsCopiedBeforeItIsExaminedAndKeepsBeingRead) {
    write_file(beside_, bad_settings);

    auto first = load_watch_config(env_);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), "bad watcher.config.json at " + platform::path_text(beside_) + ": " +
                                 bad_settings_error);
    // The copy is made although parsing fails, and byte for byte. From then on it comes first in
    // the search, so a repair has to be made in the copy, as the second load shows.
    EXPECT_EQ(read_file(copy_), bad_settings);

    write_file(beside_, settings_for("Zoe"));  // fixed beside the program only
    auto second = load_watch_config(env_);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "bad watcher.config.json at " + platform::path_text(copy_) + ": " +
                                  bad_settings_error);
}

// A key too short to be masked where a server echoes it is refused, and never quoted; from 4
// bytes on, and an empty key (another fault, found at the first request), it loads.
TEST_F(LoadWatchConfig, AKeyTooShortToBeHiddenIsRefusedWithoutBeingShown) {
    // Each key is paired with the size the message must state, or nullopt if it loads. The refused
    // keys begin with Q, a letter the message's fixed text does not contain, so the search for the
    // key further down cannot match by accident.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Q", "1 byte"},
        {"Q7z", "3 bytes"},
        {"\u00e9\u00e9", std::nullopt},  // 4 bytes, 2 characters
        {"Q7zx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [key, refused] : cases) {
        SCOPED_TRACE(key);
        std::string text = good_settings;
        // 15 is the length of secret-key-4242.
        text.replace(text.find("secret-key-4242"), 15, key);
        // Written straight to the first place searched, so each case replaces the one before and
        // no copying takes part.
        write_file(copy_, text);
        const auto r = load_watch_config(env_);
        if (!refused) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value().appwrite_api_key, key);
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "bad watcher.config.json at " + platform::path_text(copy_) +
                                 ": appwrite_api_key is too short to be hidden in messages (" +
                                 *refused +
                                 ", at least 4): copy the whole key from the Appwrite "
                                 "console");
        // Past the file's path, whose random letters may hold a one-letter key by chance.
        const std::string where = "bad watcher.config.json at " + platform::path_text(copy_);
        EXPECT_EQ(r.error().substr(where.size()).find(key), std::string::npos);
    }
}

TEST_F(LoadWatchConfig, NothingAnywhereListsExactlyFourPlaces) {
    const std::string expected =
        "watcher.config.json not found. Searched: " + platform::path_text(copy_) + ", " +
        platform::path_text(beside_) + ", " + platform::path_text(resources_) +
        ", watcher.config.json";
    // The upward walk adds an entry only when it finds something, so four places remain. The last
    // is the bare file name, relative to the working folder.
    auto r = load_watch_config(env_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), expected);
    EXPECT_FALSE(fs::exists(per_user_)) << "nothing found, nothing created";
    EXPECT_EQ(log_text(), "");
}

TEST_F(LoadWatchConfig, UnreadableFileBesideTheProgramIsListedTwice) {
    // The upward walk starts in the program's own folder and asks only whether the name exists. It
    // therefore finds this folder again and adds it as a fifth entry, though neither entry can be
    // read.
    fs::create_directories(beside_);  // exists, but cannot be read as a file
    auto r = load_watch_config(env_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "watcher.config.json not found. Searched: " + platform::path_text(copy_) +
                             ", " + platform::path_text(beside_) + ", " +
                             platform::path_text(resources_) + ", watcher.config.json, " +
                             platform::path_text(beside_));
}

// UTF-16 of `text` (UTF-8, Basic Multilingual Plane and beyond) with its byte-order mark.
std::string utf16_with_bom(std::string_view text, bool big_endian) {
    std::u32string chars;
    // Expects valid, complete UTF-8: the first byte alone decides how many bytes are taken, with
    // no check against the end of the text.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For é, the bytes C3 A9, it leaves 3, and adding the low six bits of A9
        // (0x29) gives 0xE9.
        char32_t v = len == 1 ? c : c & (0xFF >> (len + 1));
        for (int k = 1; k < len; ++k)
            v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        chars += v;
        i += static_cast<std::size_t>(len);
    }
    std::string out;
    auto unit = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    };
    // The mark goes through the same function as the text, so its bytes agree with the order
    // chosen: FF FE for little-endian, FE FF for big-endian.
    unit(0xFEFF);
    for (const char32_t c : chars) {
        if (c < 0x10000) {
            unit(c);
        } else {
            // Beyond 0xFFFF a character takes two units of ten bits each. The flag is 0x1F3C1;
            // less 0x10000 that is 0xF3C1, which splits into 0x3C and 0x3C1 and is written as D83C
            // DFC1.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// Notepad saves UTF-8 with or without a mark; Windows PowerShell 5.1's ">" writes UTF-16LE with
// one. Each is read, and the per-user copy is the user's file byte for byte.
TEST_F(LoadWatchConfig, ReadsUtf8WithOrWithoutAMarkAndUtf16WithOne) {
    // The name holds a two-byte character and one that needs a surrogate pair, so both branches of
    // the UTF-16 helper are used.
    const std::string text = settings_for("Zoé 🏁");
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"UTF-8", text},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + text},
        {"UTF-16LE with a byte-order mark", utf16_with_bom(text, false)},
        {"UTF-16BE with a byte-order mark", utf16_with_bom(text, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Otherwise the copy from the previous case would be read before the new file.
        fs::remove_all(per_user_);
        write_file(beside_, c.bytes);
        auto r = load_watch_config(env_);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value().player_name, "Zoé 🏁");
        EXPECT_EQ(r.value().db_id, "races-db");
        EXPECT_EQ(read_file(copy_), c.bytes);
        // The copy, read first from now on, is read the same way.
        r = load_watch_config(env_);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value().player_name, "Zoé 🏁");
    }
}

// A file that is there but is not text was passed over, and "not found" then sent the user
// looking for a file that was right there; it is reported where it is, as a bad file.
TEST_F(LoadWatchConfig, AFileThatIsThereButIsNotTextIsReportedBadNotPassedOver) {
    // In little-endian order 00 D8 is the unit D800, the first half of a pair with nothing after
    // it. The length 2 must be given, because the zero byte would end a plain C string at once.
    const std::string lone_surrogate = utf16_with_bom("{}", false) + std::string("\x00\xD8", 2);
    const struct {
        const char* label;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"Latin-1 without a mark", "{\"player_name\": \"Zo\xEB\"}",
         "not text: neither UTF-8 nor UTF-16 with a byte-order mark"},
        {"UTF-16 cut in the middle of a character", utf16_with_bom("{}", false) + "x",
         "not valid UTF-16 text (an odd number of bytes)"},
        {"UTF-16 with a lone surrogate", lone_surrogate,
         "not valid UTF-16 text (a lone surrogate)"},
        {"binary",
         std::string("\x7F"
                     "ELF\x02\x01\x01\x00\xFF\xFE",
                     10),
         "not text: neither UTF-8 nor UTF-16 with a byte-order mark"},
    };
    // A good file in a place searched later: if the bad one were passed over, the load would
    // succeed and the test would fail.
    write_file(resources_, settings_for("FromResources"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(beside_, c.bytes);
        auto r = load_watch_config(env_);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(),
                  "bad watcher.config.json at " + platform::path_text(beside_) + ": " + c.error);
        // Had a copy been made, the next case would read that instead of its own file.
        EXPECT_FALSE(fs::exists(copy_)) << "a file that cannot be read is not copied";
    }
}

TEST_F(LoadWatchConfig, RelativeEntryIsReadFromTheWorkingFolder) {
    write_file(work_ / "watcher.config.json", settings_for("FromWork"));
    auto r = load_watch_config(env_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().player_name, "FromWork");
    // The log gives this place as searched, by its bare name, not as a full path.
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"loaded config from: watcher.config.json",
                                        "copied config to: " + platform::path_text(copy_)}));
}

TEST_F(LoadWatchConfig, ExistingDestinationIsNeverOverwritten) {
    // A folder by that name is passed over in the search, and is there all the same.
    fs::create_directories(copy_ / "keep");
    write_file(beside_, settings_for("Zoe"));
    auto r = load_watch_config(env_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().player_name, "Zoe");
    EXPECT_TRUE(fs::is_directory(copy_ / "keep"));
    // There is no "copied config to" line, since the name was already taken.
    EXPECT_EQ(log_messages(),
              std::vector<std::string>{"loaded config from: " + platform::path_text(beside_)});
}

TEST_F(LoadWatchConfig, FailedCopyIsSilentAndLoadingGoesOn) {
    // With a file at this name the per-user folder cannot be created, so the copy fails while the
    // settings still load.
    write_file(root_ / "roaming", "a regular file where the per-user folder's parent should be");
    write_file(beside_, settings_for("Zoe"));
    auto r = load_watch_config(env_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(log_messages(),
              std::vector<std::string>{"loaded config from: " + platform::path_text(beside_)});
}

TEST_F(LoadWatchConfig, WithoutAPerUserFolderNothingIsCopied) {
    // Only the environment forgets the folder; per_user_ still holds the path, so the test can
    // check that nothing was created there.
    env_.per_user_dir.reset();
    write_file(beside_, settings_for("Zoe"));
    auto r = load_watch_config(env_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(log_messages(),
              std::vector<std::string>{"loaded config from: " + platform::path_text(beside_)});
    EXPECT_FALSE(fs::exists(per_user_));
}

struct SearchCase {
    const char* label;
    std::optional<fs::path> per_user;
    std::optional<fs::path> executable;
    std::vector<fs::path> settings_files;  // created before the list is built
    std::vector<fs::path> expected;
};

// The five folders of the walk include the program's own: bin, d, c, b and a. A file in a is
// therefore still found, while one in the root, the sixth, is not.
TEST(ConfigSearchList, FollowsTheFixedOrderAndWalksFiveFoldersUp) {
    TempDir root;
    const fs::path bin = root / "a/b/c/d/bin";
    const fs::path name = "watcher.config.json";
    // These entries are listed whether or not the files exist, in search order.
    const std::vector<fs::path> fixed = {root / "u" / name, bin / name, bin / "resources" / name,
                                         name};
    // The walk adds at most one entry, the nearest file, and always at the end.
    auto with = [&](const fs::path& extra) {
        auto list = fixed;
        list.push_back(extra);
        return list;
    };
    const SearchCase cases[] = {
        {"no file anywhere", root / "u", bin / "prog", {}, fixed},
        {"one folder up",
         root / "u",
         bin / "prog",
         {root / "a/b/c/d" / name},
         with(root / "a/b/c/d" / name)},
        {"nearest wins",
         root / "u",
         bin / "prog",
         {root / "a/b/c/d" / name, root / "a/b" / name},
         with(root / "a/b/c/d" / name)},
        {"fifth folder is the last one looked at",
         root / "u",
         bin / "prog",
         {root / "a" / name},
         with(root / "a" / name)},
        {"sixth folder is too far", root / "u", bin / "prog", {root / name}, fixed},
        {"no per-user folder",
         std::nullopt,
         bin / "prog",
         {},
         {bin / name, bin / "resources" / name, name}},
        {"no executable", root / "u", std::nullopt, {}, {root / "u" / name, name}},
        {"executable without a parent",
         root / "u",
         fs::path("prog"),
         {},
         {root / "u" / name, name}},
    };
    // The folder has to exist, but the program file "prog" is never created: its path alone is
    // enough to build the list.
    fs::create_directories(bin);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& f : c.settings_files) write_file(f, "{}");
        EXPECT_EQ(config_search_list(ConfigEnvironment{c.per_user, c.executable}), c.expected);
        // A file left behind would be found by the walk of a later case and add an entry to its
        // list.
        for (const auto& f : c.settings_files) fs::remove(f);
    }
}

}  // namespace
}  // namespace zorvex::config
