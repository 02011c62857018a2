#include "zorvex/platform/debug_log.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <thread>

#include "spawn.hpp"
#include "test_support.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::platform {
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

// The message after a "[hh:mm:ss.mmm] " prefix with a valid local time, or nothing when the line
// does not start with one.
std::optional<std::string> after_time_prefix(const std::string& line) {
    if (line.size() < 15 || line[0] != '[' || line[3] != ':' || line[6] != ':' || line[9] != '.' ||
        line[13] != ']' || line[14] != ' ') {
        return std::nullopt;
    }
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
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_EQ(after_time_prefix(lines[1]), "scan: 12 entries in log dir");
    EXPECT_EQ(after_time_prefix(lines[2]), "first\\u000asecond \xE2\x86\x92 \xE2\x9C\x85")
        << "a line break inside a message stays on its line, escaped";
    EXPECT_EQ(read_file(log_file()).back(), '\n');
}

// A value from outside (a season id, a course name) can neither run an escape sequence under
// `tail -f`, nor break a line where a terminal or a viewer would and so forge a timed line: the
// file gets every control character but tab written as the terminal already gets it.
TEST_F(DebugLog, ControlCharactersAreEscapedInTheFileAsOnTheTerminal) {
    struct Case {
        const char* label;
        std::string message, shown;
    } cases[] = {
        {"ESC sequence", "S1\x1b[2J\x1b]0;title\x07", "S1\\u001b[2J\\u001b]0;title\\u0007"},
        {"line feed", "S1\n[12:00:00.000] forged", "S1\\u000a[12:00:00.000] forged"},
        {"carriage return", "S1\r[12:00:00.000] forged", "S1\\u000d[12:00:00.000] forged"},
        {"CR LF", "a\r\nb", "a\\u000d\\u000ab"},
        {"vertical tab", "a\vb", "a\\u000bb"},
        {"form feed", "a\fb", "a\\u000cb"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\u0000b\\u007f"},
        {"NEL", "a\xC2\x85[12:00:00.000] forged", "a\\u0085[12:00:00.000] forged"},
        {"CSI (C1)",
         "a\xC2\x9b"
         "31m",
         "a\\u009b31m"},
        {"line separator", "a\xE2\x80\xA8[12:00:00.000] forged", "a\\u2028[12:00:00.000] forged"},
        {"paragraph separator", "a\xE2\x80\xA9z", "a\\u2029z"},
        {"right-to-left override",
         "saved \xE2\x80\xAE"
         "exe.live",
         "saved \\u202eexe.live"},
        {"isolate",
         "a\xE2\x81\xA7"
         "b",
         "a\\u2067b"},
        {"tab stays", "a\tb", "a\tb"},
        {"text stays", "Zo\xC3\xA9 \xE2\x86\x92 \xE2\x9C\x85 \xE2\x80\xA6 \xE2\x80\xA7",
         "Zo\xC3\xA9 \xE2\x86\x92 \xE2\x9C\x85 \xE2\x80\xA6 \xE2\x80\xA7"},
        {"a separator cut short stays bytes", "a\xE2\x80", "a\xE2\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(log_file());
        CaptureStderr();
        debug_log(c.message);
        EXPECT_EQ(GetCapturedStderr(), "[watcher] " + c.shown + "\n");
        const std::string file = read_file(log_file());
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file.find('\n'), file.size() - 1) << "one line per call";
        EXPECT_EQ(after_time_prefix(file.substr(0, file.size() - 1)), c.shown);
    }
}

TEST_F(DebugLog, DeletedFileIsCreatedAgain) {
    CaptureStderr();
    debug_log("one");
    fs::remove(log_file());
    debug_log("two");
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
        const auto message = after_time_prefix(line);
        ASSERT_TRUE(message && is_whole_message(*message)) << line;
        EXPECT_TRUE(seen.insert(*message).second) << "logged twice: " << line;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));

    ASSERT_EQ(echo.size(), static_cast<std::size_t>(threads * per_thread));
    for (const auto& line : echo) {
        ASSERT_TRUE(line.rfind("[watcher] ", 0) == 0 && is_whole_message(line.substr(10))) << line;
    }
}

// ---- the size limit ----

TEST_F(DebugLog, AFilePastTheLimitBecomesTheOlderEditionAndANewFileStarts) {
    write_file(dir_ / "watcher_debug.log.1", "the edition before\n");
    const std::string full(debug_log_limit - 10, 'x');
    write_file(log_file(), full + "\n");
    CaptureStderr();
    debug_log("passes the limit");
    debug_log("first of the new file");
    GetCapturedStderr();

    const std::string older = read_file(dir_ / "watcher_debug.log.1");
    ASSERT_GT(older.size(), debug_log_limit) << "the older edition was replaced";
    EXPECT_EQ(older.compare(0, full.size() + 1, full + "\n"), 0);
    const auto last = older.rfind('\n', older.size() - 2) + 1;
    EXPECT_EQ(after_time_prefix(older.substr(last, older.size() - last - 1)), "passes the limit");
    const auto lines = split_lines(read_file(log_file()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(after_time_prefix(lines[0]), "first of the new file");
}

// A log put there as a link would carry every line into whatever file it names (a player's
// document, a file of another program): it is refused, said once on stderr, and the echo goes on.
TEST_F(DebugLog, ALinkInPlaceOfTheFileIsNeverFollowed) {
    const fs::path target = dir_ / "somebody else's file";
    write_file(target, "theirs\n");
    std::error_code ec;
    fs::create_symlink(target, log_file(), ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    CaptureStderr();
    debug_log("one");
    debug_log("two");
    const std::string echo = GetCapturedStderr();
    EXPECT_EQ(read_file(target), "theirs\n");
    EXPECT_TRUE(fs::is_symlink(log_file()));
    const auto lines = split_lines(echo);
    ASSERT_EQ(lines.size(), 3u) << echo;
    EXPECT_EQ(lines[0], "[watcher] " + path_text(fs::path("watcher_debug.log")) +
                            " is a link: not followed, so the debug log is not written there; "
                            "remove the link to have it back");
    EXPECT_EQ(lines[1], "[watcher] one");
    EXPECT_EQ(lines[2], "[watcher] two");
}

// Lines as log_append_helper writes them: "WHO:i:" padded with dots to 120 bytes.
std::string numbered_line(const std::string& who, int i) {
    std::string line = who + ":" + std::to_string(i) + ":";
    line.resize(120, '.');
    return line;
}

// Every line of the log and its older edition, counted, after checking it is whole.
std::map<std::string, int> lines_of_both(const fs::path& log) {
    std::map<std::string, int> seen;
    for (const fs::path& file : {fs::path(log.native() + fs::path::string_type{'.', '1'}), log}) {
        if (!fs::exists(file)) continue;
        const std::string text = read_file(file);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << file << " ends in half a line";
        for (const auto& line : split_lines(text)) {
            EXPECT_TRUE(line.size() == 120 &&
                        line.find_first_not_of('.', line.rfind(':') + 1) == std::string::npos)
                << "not a whole line: " << line;
            ++seen[line];
        }
    }
    return seen;
}

// Writers, of one process or of several, append across the limit at the same time. Their lines
// add up to more than the limit and less than twice it, so the file must be renamed exactly
// once: every line is then in one of the two files exactly once. A line written to a file after
// another writer renamed it, or a second rename of the fresh file over the full one, shows as a
// line missing or a file of the wrong size.
struct Writers {
    std::vector<std::string> threads;    // names of the writers in this process
    std::vector<std::string> processes;  // names of the writers in log_append_helper processes
    int lines_each = 0;
};

void append_concurrently(const fs::path& log, const Writers& w, std::uint64_t limit) {
    std::vector<std::future<bool>> done;
    for (const auto& who : w.processes) {
        done.push_back(std::async(std::launch::async, [&, who] {
            const auto helper = beside_this_program(*executable_path(), "log_append_helper");
            return run_program(helper, {log, who, std::to_string(w.lines_each),
                                        std::to_string(limit)}) == 0;
        }));
    }
    for (const auto& who : w.threads) {
        done.push_back(std::async(std::launch::async, [&, who] {
            for (int i = 0; i < w.lines_each; ++i) {
                if (!append_to_log(log, numbered_line(who, i) + "\n", limit)) return false;
            }
            return true;
        }));
    }
    for (auto& d : done) EXPECT_TRUE(d.get()) << "a writer failed";
}

void expect_one_rename_and_every_line_once(const fs::path& log, const Writers& w,
                                           std::uint64_t limit) {
    const fs::path older = log.native() + fs::path::string_type{'.', '1'};
    ASSERT_TRUE(fs::exists(older)) << "never renamed";
    EXPECT_GT(fs::file_size(older), limit);
    EXPECT_LE(fs::file_size(log), limit) << "not renamed when it passed the limit";
    const auto seen = lines_of_both(log);
    std::size_t expected = 0;
    for (const auto* names : {&w.threads, &w.processes}) {
        for (const auto& who : *names) {
            for (int i = 0; i < w.lines_each; ++i) {
                const auto it = seen.find(numbered_line(who, i));
                ASSERT_TRUE(it != seen.end()) << "lost: " << who << " " << i;
                ASSERT_EQ(it->second, 1) << "twice: " << who << " " << i;
                ++expected;
            }
        }
    }
    EXPECT_EQ(seen.size(), expected);
}

TEST(DebugLogLimit, ThreadsAppendingAcrossTheLimitLoseAndRepeatNoLine) {
    // 4 x 60 lines of 121 bytes: 29,040 bytes, between one and two limits of 16 KiB. Several
    // rounds, so the rename falls at different moments among the writers.
    const Writers w{{"a", "b", "c", "d"}, {}, 60};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const fs::path log = dir / "watcher_debug.log";
        append_concurrently(log, w, 16 * 1024);
        expect_one_rename_and_every_line_once(log, w, 16 * 1024);
    }
}

TEST(DebugLogLimit, TwoProcessesAppendingAcrossTheLimitLoseAndRepeatNoLine) {
    // Two helper processes and two threads here: 4 x 100 lines, 48,400 bytes, between one and
    // two limits of 32 KiB.
    const Writers w{{"t1", "t2"}, {"p1", "p2"}, 100};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const fs::path log = dir / "watcher_debug.log";
        append_concurrently(log, w, 32 * 1024);
        expect_one_rename_and_every_line_once(log, w, 32 * 1024);
    }
}

// Where the older edition cannot be made (a folder has its name, a viewer holds the file), the
// file is renamed at a later line if it can be, and past twice the limit it starts anew with a
// line that says why: the log never grows without bound.
TEST(DebugLogLimit, AFileThatCannotBeRenamedStartsAnewPastTwiceTheLimit) {
    TempDir dir;
    const fs::path log = dir / "watcher_debug.log";
    fs::create_directory(dir / "watcher_debug.log.1");
    constexpr std::uint64_t limit = 4096;
    const LogRestartNote note = [](std::string_view reason) {
        return "started anew: " + std::string(reason) + "\n";
    };
    std::uint64_t largest = 0;
    int restarts = 0;
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(append_to_log(log, numbered_line("w", i) + "\n", limit, note));
        const auto size = fs::file_size(log);
        if (size < largest) ++restarts;
        largest = std::max(largest, size);
        ASSERT_LE(size, 2 * limit + 121) << "line " << i;
    }
    EXPECT_GE(restarts, 3);
    EXPECT_TRUE(fs::is_directory(dir / "watcher_debug.log.1"));
    const auto lines = split_lines(read_file(log));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("started anew: ", 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("started anew: ").size()) << "the reason is given";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].size(), 120u) << "a whole line: " << lines[i];
    }
    EXPECT_EQ(lines.back(), numbered_line("w", 299));
}

// A file found far past the limit (left so by a copy whose renames all failed) is dealt with
// before the line is written: renamed where that works now, started anew where it does not.
TEST(DebugLogLimit, AFileFoundFarPastTheLimitIsRenamedOrStartedAnewBeforeTheLine) {
    constexpr std::uint64_t limit = 1024;
    const LogRestartNote note = [](std::string_view) { return std::string("anew\n"); };
    for (const bool rename_fails : {false, true}) {
        SCOPED_TRACE(rename_fails ? "the older edition's name is a folder" : "renamed");
        TempDir dir;
        const fs::path log = dir / "watcher_debug.log";
        const fs::path older = dir / "watcher_debug.log.1";
        if (rename_fails) fs::create_directory(older);
        const std::string big(4 * limit, 'x');
        write_file(log, big + "\n");
        ASSERT_TRUE(append_to_log(log, "the line\n", limit, note));
        if (rename_fails) {
            EXPECT_EQ(read_file(log), "anew\nthe line\n");
        } else {
            EXPECT_EQ(read_file(older), big + "\n");
            EXPECT_EQ(read_file(log), "the line\n");
        }
    }
}

}  // namespace
}  // namespace zorvex::platform
