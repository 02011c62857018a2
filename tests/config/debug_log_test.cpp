#include "zorvex/config/debug_log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "test_support.hpp"
#include "zorvex/config/platform.hpp"

namespace zorvex::config {
namespace {

using namespace test_support;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

struct PathCase {
    const char* label;
    std::vector<fs::path> settings_at;  // folders given a watcher.config.json
    std::optional<fs::path> expected_folder;  // nothing: the relative path
};

TEST(DebugLogPath, SitsBesideTheNearestSettingsFileWithinSixFolders) {
    TempDir root;
    const fs::path bin = root / "a/b/c/d/e/f/bin";
    fs::create_directories(bin);
    const PathCase cases[] = {
        {"in the program folder", {bin, root / "a/b/c/d/e"}, bin},
        {"two levels up", {root / "a/b/c/d/e"}, root / "a/b/c/d/e"},
        {"sixth folder", {root / "a/b"}, root / "a/b"},
        {"seventh folder is too far", {root / "a"}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& f : c.settings_at) write_file(f / "watcher.config.json", "{}");
        const auto expected = c.expected_folder ? *c.expected_folder / "watcher_debug.log"
                                                : fs::path("watcher_debug.log");
        EXPECT_EQ(debug_log_path(bin / "zorvex-client"), expected);
        for (const auto& f : c.settings_at) fs::remove(f / "watcher.config.json");
    }

    // A folder with the settings name counts: existence is what is asked.
    fs::create_directory(bin / "watcher.config.json");
    EXPECT_EQ(debug_log_path(bin / "zorvex-client"), bin / "watcher_debug.log");

    EXPECT_EQ(debug_log_path(std::nullopt), fs::path("watcher_debug.log"));
    EXPECT_EQ(debug_log_path(fs::path("zorvex-client")), fs::path("watcher_debug.log"));
}

// Calls through debug_log itself; the test program has no settings file above it, so the log
// follows the working folder.
class DebugLog : public ::testing::Test {
protected:
    void SetUp() override {
        if (debug_log_path(executable_path()).is_absolute()) {
            GTEST_SKIP() << "a watcher.config.json above the test program would receive the log";
        }
        cwd_.emplace(dir_.path());
    }

    fs::path log_file() const { return dir_ / "watcher_debug.log"; }

    TempDir dir_;
    std::optional<WorkingDir> cwd_;
};

const std::regex time_prefix(R"(\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3}\] )");

TEST_F(DebugLog, AppendsATimedLineAndEchoesToStandardError) {
    write_file(log_file(), "earlier line\n");
    CaptureStderr();
    debug_log("scan: 12 entries in log dir");
    debug_log("first\nsecond \xE2\x86\x92 \xE2\x9C\x85");
    EXPECT_EQ(GetCapturedStderr(),
              "[watcher] scan: 12 entries in log dir\n[watcher] first\nsecond \xE2\x86\x92 \xE2\x9C\x85\n");

    const auto lines = split_lines(read_file(log_file()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "earlier line");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[1], m, time_prefix, std::regex_constants::match_continuous));
    EXPECT_EQ(m.suffix().str(), "scan: 12 entries in log dir");
    ASSERT_TRUE(std::regex_search(lines[2], m, time_prefix, std::regex_constants::match_continuous));
    EXPECT_EQ(m.suffix().str(), "first");
    EXPECT_EQ(lines[3], "second \xE2\x86\x92 \xE2\x9C\x85") << "no time prefix after a line break";
    EXPECT_EQ(read_file(log_file()).back(), '\n');
}

TEST_F(DebugLog, DeletedFileIsCreatedAgain) {
    CaptureStderr();
    debug_log("one");
    fs::remove(log_file());
    debug_log("two");
    GetCapturedStderr();
    const auto lines = split_lines(read_file(log_file()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\] two)")));
}

TEST_F(DebugLog, FileThatCannotBeOpenedStillEchoes) {
    fs::create_directory(log_file());  // opening a folder for writing fails, even for root
    CaptureStderr();
    debug_log("still here");
    EXPECT_EQ(GetCapturedStderr(), "[watcher] still here\n");
    EXPECT_TRUE(fs::is_directory(log_file()));
}

TEST_F(DebugLog, LinesFromManyThreadsNeverInterleave) {
    constexpr int threads = 8;
    constexpr int per_thread = 150;
    const std::string padding(300, '.');
    CaptureStderr();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                debug_log("t" + std::to_string(t) + " i" + std::to_string(i) + " " + padding);
            }
        });
    }
    for (auto& th : pool) th.join();
    const auto echo = split_lines(GetCapturedStderr());

    std::set<std::string> seen;
    for (const auto& line : split_lines(read_file(log_file()))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, time_prefix, std::regex_constants::match_continuous))
            << line;
        const std::string message = m.suffix().str();
        ASSERT_TRUE(std::regex_match(message, std::regex(R"(t\d i\d+ \.{300})"))) << line;
        EXPECT_TRUE(seen.insert(message).second) << "logged twice: " << line;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));

    ASSERT_EQ(echo.size(), static_cast<std::size_t>(threads * per_thread));
    for (const auto& line : echo) {
        ASSERT_TRUE(std::regex_match(line, std::regex(R"(\[watcher\] t\d i\d+ \.{300})"))) << line;
    }
}

}  // namespace
}  // namespace zorvex::config
