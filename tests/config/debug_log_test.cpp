/*
 * Checks where the debug log file is placed and what a logged message becomes in that file and on
 * standard error. The path test calls debug_log_path directly on a temporary folder tree. The
 * fixture's tests move into a temporary working folder first, so that debug_log writes there, and
 * capture standard error before they log. A helper strips the time prefix, which differs from run
 * to run, and leaves the message to compare.
 */
#include "zorvex/config/debug_log.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "test_support.hpp"
#include "zorvex/config/platform.hpp"

namespace zorvex::config {
namespace {

using namespace zorvex::testing;
namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

struct PathCase {
    const char* label;
    std::vector<fs::path> settings_at;        // folders given a watcher.config.json
    std::optional<fs::path> expected_folder;  // nothing: the relative path
};

TEST(DebugLogPath, SitsBesideTheNearestSettingsFileWithinSixFolders) {
    TempDir root;
    // Counting bin as the first folder, e is the third, a/b the sixth and a the seventh, so the
    // last two mark where the search stops.
    const fs::path bin = root / "a/b/c/d/e/f/bin";
    fs::create_directories(bin);
    // The first case has a file in two folders, which also shows that the nearer one wins.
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
        // The cases share one tree: a file left in bin would win the next case, which expects the
        // folder e.
        for (const auto& f : c.settings_at) fs::remove(f / "watcher.config.json");
    }

    // A folder with the settings name counts: existence is what is asked.
    fs::create_directory(bin / "watcher.config.json");
    EXPECT_EQ(debug_log_path(bin / "zorvex-client"), bin / "watcher_debug.log");

    EXPECT_EQ(debug_log_path(std::nullopt), fs::path("watcher_debug.log"));
    // A bare program name has no parent folder to search from, so it ends like no program path at
    // all.
    EXPECT_EQ(debug_log_path(fs::path("zorvex-client")), fs::path("watcher_debug.log"));
}

// Calls through debug_log itself; the test program has no settings file above it, so the log
// follows the working folder.
class DebugLog : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only a relative log path follows the working folder set below. A skip in SetUp also
        // keeps the test body from running.
        if (debug_log_path(executable_path()).is_absolute()) {
            GTEST_SKIP() << "a watcher.config.json above the test program would receive the log";
        }
        cwd_.emplace(dir_.path());
    }

    fs::path log_file() const { return dir_ / "watcher_debug.log"; }

    TempDir dir_;
    // Members are destroyed in reverse order, so this goes before the folder it was given; keep it
    // declared after dir_.
    std::optional<WorkingDir> cwd_;
};

// The message after a "[hh:mm:ss.mmm] " prefix with a valid local time, or nothing when the line
// does not start with one.
std::optional<std::string> after_time_prefix(const std::string& line) {
    // The prefix takes indexes 0 to 14, so "[12:00:00.000] hi" gives "hi". The size is tested
    // first to keep the indexes in range.
    if (line.size() < 15 || line[0] != '[' || line[3] != ':' || line[6] != ':' || line[9] != '.' ||
        line[13] != ']' || line[14] != ' ') {
        return std::nullopt;
    }
    // Digits are checked before std::stoi, which throws on text that has no number.
    for (std::size_t i : {1, 2, 4, 5, 7, 8, 10, 11, 12}) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
    }
    const int hour = std::stoi(line.substr(1, 2));
    const int minute = std::stoi(line.substr(4, 2));
    const int second = std::stoi(line.substr(7, 2));
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    return line.substr(15);
}

// The concurrency test's messages: "t{thread} i{index} " and 300 dots.
bool is_whole_message(const std::string& m) {
    const auto space = m.find(" i");
    // The shortest message, "t0 i0 " and 300 dots, has 306 characters. The size test also keeps
    // the subtractions below from wrapping around.
    return m.size() > 305 && m[0] == 't' && space != std::string::npos &&
           m.find_first_not_of('.', m.size() - 300) == std::string::npos &&
           m[m.size() - 301] == ' ';
}

TEST_F(DebugLog, AppendsATimedLineAndEchoesToStandardError) {
    write_file(log_file(), "earlier line\n");
    CaptureStderr();
    debug_log("scan: 12 entries in log dir");
    debug_log("first\nsecond \xE2\x86\x92 \xE2\x9C\x85");
    EXPECT_EQ(GetCapturedStderr(),
              "[watcher] scan: 12 entries in log dir\n[watcher] first\\u000asecond \xE2\x86\x92 "
              "\xE2\x9C\x85\n");

    const auto lines = split_lines(read_file(log_file()));
    // The second message holds a break, so two calls add three lines to the earlier one.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_EQ(after_time_prefix(lines[1]), "scan: 12 entries in log dir");
    EXPECT_EQ(after_time_prefix(lines[2]), "first");
    EXPECT_EQ(lines[3], "\tsecond \xE2\x86\x92 \xE2\x9C\x85") << "no time prefix after a line break";
    EXPECT_EQ(read_file(log_file()).back(), '\n');
}

// A value from outside (a season id, a course name) holding line breaks and escape sequences
// can neither forge a line of the file nor reach the terminal raw.
TEST_F(DebugLog, AValueCannotForgeALineOrReachTheTerminalRaw) {
    // The literal is split before 31m because a hex escape takes in all hex digits that follow it.
    const std::string message =
        "active season: S1\n[12:00:00.000] season from Appwrite: forged\r\x1b[2J\x7f\xC2\x9b" "31m";
    CaptureStderr();
    debug_log(message);
    EXPECT_EQ(GetCapturedStderr(),
              "[watcher] active season: S1\\u000a[12:00:00.000] season from Appwrite: "
              "forged\\u000d\\u001b[2J\\u007f\\u009b31m\n");

    const std::string file = read_file(log_file());
    const auto lines = split_lines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(after_time_prefix(lines[0]), "active season: S1");
    EXPECT_EQ(lines[1], "\t[12:00:00.000] season from Appwrite: forged\r\t\x1b[2J\x7f\xC2\x9b" "31m")
        << "the file keeps the text, but a continued line cannot pass for a timed one";
}

TEST_F(DebugLog, DeletedFileIsCreatedAgain) {
    CaptureStderr();
    debug_log("one");
    // A handle kept open from the first call could go on writing to the deleted file, so this
    // shows that the path is opened anew.
    fs::remove(log_file());
    debug_log("two");
    // The text is not needed, but the capture must end: GoogleTest allows one at a time.
    GetCapturedStderr();
    const auto lines = split_lines(read_file(log_file()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(after_time_prefix(lines[0]), "two");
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
        // t is copied because the loop changes it while threads run; what is held by reference
        // outlives them, as they are joined below.
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                debug_log("t" + std::to_string(t) + " i" + std::to_string(i) + " " + padding);
            }
        });
    }
    for (auto& th : pool) th.join();
    const auto echo = split_lines(GetCapturedStderr());

    // Thread and index make each message unique, so 8 * 150 = 1200 entries mean that none was
    // lost, and a failed insert means a repeat.
    std::set<std::string> seen;
    for (const auto& line : split_lines(read_file(log_file()))) {
        const auto message = after_time_prefix(line);
        ASSERT_TRUE(message && is_whole_message(*message)) << line;
        EXPECT_TRUE(seen.insert(*message).second) << "logged twice: " << line;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));

    ASSERT_EQ(echo.size(), static_cast<std::size_t>(threads * per_thread));
    for (const auto& line : echo) {
        // The prefix "[watcher] " is 10 characters long, so the message starts at index 10.
        ASSERT_TRUE(line.rfind("[watcher] ", 0) == 0 && is_whole_message(line.substr(10))) << line;
    }
}

}  // namespace
}  // namespace zorvex::config
