// What the settings form and --check learn of a log folder: its logs and races, read in bounds.

#include "zorvex/watcher/folder_survey.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "test_support.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvex::testing::read_file;
using zorvex::testing::TempDir;
using zorvex::testing::write_file;

// Text of one play report as it stands in a log: a header line, the marker line, then the fields.
// Tests vary the course and end time to make races differ; the default mode is one that counts.
std::string race(const std::string& course, long long end_time, const char* mode = "Offline") {
    return "00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: \n"
           "PlayReport log:\n Kind: Normal\n Room: race_result \n Report: {\n"
           "    \"Mode\": \"" +
           std::string(mode) + "\",\n    \"Course\": \"" + course +
           "\",\n    \"Rank\": 2,\n    \"FinishReason\": \"Finish\",\n    \"EndTime\": " +
           std::to_string(end_time) + ",\n    \"RunTimeFrame\": 90\n}\n\n";
}

TEST(FolderSurvey, CountsLogsAndEachFinishedRaceOnce) {
    TempDir dir;
    const std::string sample =
        read_file(fs::path(ZORVEX_FIXTURES_DIR) / "logs/Ryujinx_1.3.2_2026-12-14_19-00-00.log");
    write_file(dir / "Ryujinx_1.log", sample);
    // The same race in a second log (a copy the player made) counts once.
    write_file(dir / "Ryujinx_2.log", race("A", 20261214200001) + race("B", 20261214200002) +
                                          race("A", 20261214200001) +
                                          race("C", 20261214200003, "Online"));
    // A finished race in a file without the .log ending, which must add nothing.
    write_file(dir / "notes.txt", race("D", 20261214200004));
    // The ending alone is not enough either: a folder named like a log must not be counted as one.
    fs::create_directories(dir / "folder.log");
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir / "pipe.log").c_str(), 0600), 0);  // would block a plain open
#endif
    const FolderSurvey survey = survey_log_folder(dir.path());
    // Surveys the sample by itself to learn how many races it holds, so the expected sum does not
    // rest on a number copied from the fixture.
    const FolderSurvey sample_only = [&] {
        TempDir one;
        write_file(one / "Ryujinx_1.log", sample);
        return survey_log_folder(one.path());
    }();
    EXPECT_EQ(survey.logs, 2u);
    // Only A and B add to the sample's races: the second A repeats the first, C was played online,
    // and D is not in a log.
    EXPECT_EQ(survey.races, sample_only.races + 2);
    // Without this the sum above would also hold if no race in the sample were recognised.
    EXPECT_GT(sample_only.races, 0u);
    EXPECT_FALSE(survey.capped);
    ASSERT_TRUE(survey.newest.has_value());
    EXPECT_EQ(newest_log_time(dir.path()), survey.newest);
}

TEST(FolderSurvey, AFolderThatCannotBeListedCountsNothing) {
    TempDir dir;
    write_file(dir / "file", "x");
    // A path that does not exist, a plain file and an empty path: each must give an empty result
    // and not an exception.
    for (const fs::path& folder : {dir / "missing", dir / "file", fs::path()}) {
        SCOPED_TRACE(folder.string());
        const FolderSurvey survey = survey_log_folder(folder);
        EXPECT_EQ(survey.logs, 0u);
        EXPECT_EQ(survey.races, 0u);
        EXPECT_FALSE(survey.newest.has_value());
        EXPECT_FALSE(newest_log_time(folder).has_value());
    }
}

TEST(FolderSurvey, ACrowdedFolderIsCountedInBoundsAndSaysSo) {
    TempDir dir;
    // Five entries past the bound, so the limit is reached whatever order the system lists them
    // in.
    for (std::size_t i = 0; i < kSurveyMaxEntries + 5; ++i) {
        write_file(dir / ("n" + std::to_string(i) + ".txt"), "");
    }
    write_file(dir / "Ryujinx.log", race("A", 20261214200001));
    const FolderSurvey survey = survey_log_folder(dir.path());
    EXPECT_TRUE(survey.capped);
    EXPECT_LE(survey.logs, 1u);  // listed past the bound or not, by the system's order
}

TEST(QuietFolderWarning, OnlyWhileTheEmulatorRunsAndTheNewestLogIsOld) {
    // One moment serves the whole table and is passed to the function, so the ages are exact
    // however long the test takes.
    const auto now = fs::file_time_type::clock::now();
    config::EmulatorEnvironment running;
    // One listed program folder is what makes the emulator count as running; the idle environment
    // leaves the list empty.
    running.running_program_dirs = {"/emu"};
    const config::EmulatorEnvironment idle;
    struct Case {
        const char* label;
        // Empty means that the folder has no log, which has a warning text of its own. Among the
        // rows with the emulator running, an age of 1 h stays silent and 25 h warns.
        std::optional<fs::file_time_type> newest;
        const config::EmulatorEnvironment& env;
        std::optional<std::string> expected;
    } cases[] = {
        {"recent log", now - 1h, running, std::nullopt},
        {"old log, emulator idle", now - 48h, idle, std::nullopt},
        {"no log, emulator idle", std::nullopt, idle, std::nullopt},
        {"old log, emulator running", now - 25h, running,
         "no new log here for more than a day while the emulator runs: it writes its logs "
         "elsewhere, or its file log is off"},
        {"no log, emulator running", std::nullopt, running,
         "no log here at all while the emulator runs: it writes its logs elsewhere, or its file "
         "log is off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(quiet_folder_warning(c.newest, c.env, now), c.expected);
    }
}

}  // namespace
}  // namespace zorvex::watcher
