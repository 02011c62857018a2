#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"
#include "zorvex/config/debug_log.hpp"
#include "zorvex/config/platform.hpp"
#include "zorvex/config/watch_config.hpp"

namespace zorvex::config {
namespace {

using namespace zorvex::testing;
namespace fs = std::filesystem;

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
    text.replace(text.find("PLAYER"), 6, player);
    return text;
}

const std::string bad_settings = [] {
    std::string text = good_settings;
    text.replace(text.find("\"races-db\""), 10, "null");
    return text;
}();
const std::string bad_settings_error = "invalid type: null, expected a string at line 5 column 15";

// A program installed deep enough in a temp tree that the upward walk never leaves the tree,
// a per-user folder that does not exist yet and a working folder; the debug log lands in the
// working folder.
class LoadWatchConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        if (debug_log_path(executable_path()).is_absolute()) {
            GTEST_SKIP() << "a watcher.config.json above the test program would receive the log";
        }
        fs::create_directories(bin_);
        fs::create_directories(work_);
        cwd_.emplace(work_);
    }

    std::string log_text() const { return read_file(work_ / "watcher_debug.log"); }

    // The messages of the debug lines, without their time.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> out;
        for (const auto& line : split_lines(log_text()))
            out.push_back(line.substr(line.find("] ") + 2));
        return out;
    }

    void clear_log() const { fs::remove(work_ / "watcher_debug.log"); }

    TempDir root_;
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
    EXPECT_EQ(first.value().season_id, "season-0");
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"loaded config from: " + path_text(beside_),
                                                        "copied config to: " + path_text(copy_)}));
    EXPECT_EQ(read_file(copy_), settings_for("Zoe"));
#ifndef _WIN32  // on Windows the per-user folder's inherited permissions keep the copy private
    struct stat st {};
    ASSERT_EQ(::stat(copy_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy holds the API key: owner only";
#endif
    EXPECT_EQ(log_text().find("secret-key-4242"), std::string::npos);

    // Edits beside the program no longer matter.
    write_file(beside_, settings_for("Changed"));
    clear_log();
    auto second = load_watch_config(env_);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value().player_name, "Zoe");
    EXPECT_EQ(log_messages(), std::vector<std::string>{"loaded config from: " + path_text(copy_)});
}

TEST_F(LoadWatchConfig, BadFileIsCopiedBeforeItIsExaminedAndKeepsBeingRead) {
    write_file(beside_, bad_settings);

    auto first = load_watch_config(env_);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(),
              "bad watcher.config.json at " + path_text(beside_) + ": " + bad_settings_error);
    EXPECT_EQ(read_file(copy_), bad_settings);

    write_file(beside_, settings_for("Zoe"));  // fixed beside the program only
    auto second = load_watch_config(env_);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(),
              "bad watcher.config.json at " + path_text(copy_) + ": " + bad_settings_error);
}

TEST_F(LoadWatchConfig, NothingAnywhereListsExactlyFourPlaces) {
    const std::string expected = "watcher.config.json not found. Searched: " + path_text(copy_) +
                                 ", " + path_text(beside_) + ", " + path_text(resources_) +
                                 ", watcher.config.json";
    auto r = load_watch_config(env_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), expected);
    EXPECT_FALSE(fs::exists(per_user_)) << "nothing found, nothing created";

    // A file that is not UTF-8 is passed over but still listed.
    write_file(work_ / "watcher.config.json", "{\"player_name\": \"Zo\xEB\"}");
    r = load_watch_config(env_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), expected);
    EXPECT_EQ(log_text(), "");
}

TEST_F(LoadWatchConfig, UnreadableFileBesideTheProgramIsListedTwice) {
    fs::create_directories(beside_);  // exists, but cannot be read as a file
    auto r = load_watch_config(env_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "watcher.config.json not found. Searched: " + path_text(copy_) + ", " +
                             path_text(beside_) + ", " + path_text(resources_) +
                             ", watcher.config.json, " + path_text(beside_));
}

TEST_F(LoadWatchConfig, SearchGoesOnPastFilesThatAreNotUtf8) {
    write_file(beside_, "{\"player_name\": \"Zo\xEB\"}");
    write_file(resources_, settings_for("FromResources"));
    auto r = load_watch_config(env_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().player_name, "FromResources");
    EXPECT_EQ(read_file(copy_), settings_for("FromResources"));
}

TEST_F(LoadWatchConfig, RelativeEntryIsReadFromTheWorkingFolder) {
    write_file(work_ / "watcher.config.json", settings_for("FromWork"));
    auto r = load_watch_config(env_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().player_name, "FromWork");
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"loaded config from: watcher.config.json",
                                                        "copied config to: " + path_text(copy_)}));
}

TEST_F(LoadWatchConfig, ExistingDestinationIsNeverOverwritten) {
    const std::string unreadable_copy = "{\"player_name\": \"\xFF\"}";
    write_file(copy_, unreadable_copy);
    write_file(beside_, settings_for("Zoe"));
    auto r = load_watch_config(env_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().player_name, "Zoe");
    EXPECT_EQ(read_file(copy_), unreadable_copy);
    EXPECT_EQ(log_messages(), std::vector<std::string>{"loaded config from: " + path_text(beside_)});
}

TEST_F(LoadWatchConfig, FailedCopyIsSilentAndLoadingGoesOn) {
    write_file(root_ / "roaming", "a regular file where the per-user folder's parent should be");
    write_file(beside_, settings_for("Zoe"));
    auto r = load_watch_config(env_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(log_messages(), std::vector<std::string>{"loaded config from: " + path_text(beside_)});
}

TEST_F(LoadWatchConfig, WithoutAPerUserFolderNothingIsCopied) {
    env_.per_user_dir.reset();
    write_file(beside_, settings_for("Zoe"));
    auto r = load_watch_config(env_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(log_messages(), std::vector<std::string>{"loaded config from: " + path_text(beside_)});
    EXPECT_FALSE(fs::exists(per_user_));
}

struct SearchCase {
    const char* label;
    std::optional<fs::path> per_user;
    std::optional<fs::path> executable;
    std::vector<fs::path> settings_files;  // created before the list is built
    std::vector<fs::path> expected;
};

TEST(ConfigSearchList, FollowsTheFixedOrderAndWalksFiveFoldersUp) {
    TempDir root;
    const fs::path bin = root / "a/b/c/d/bin";
    const fs::path name = "watcher.config.json";
    const std::vector<fs::path> fixed = {root / "u" / name, bin / name, bin / "resources" / name,
                                         name};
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
    fs::create_directories(bin);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& f : c.settings_files) write_file(f, "{}");
        EXPECT_EQ(config_search_list(ConfigEnvironment{c.per_user, c.executable}), c.expected);
        for (const auto& f : c.settings_files) fs::remove(f);
    }
}

}  // namespace
}  // namespace zorvex::config
