// The history of races behind the uploads view: kept across runs per backend target, bounded,
// and read back whole after a crash or damage.

#include "zorvex/watcher/race_history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace zorvex::watcher {
namespace {

using zorvex::testing::append_file;
using zorvex::testing::read_file;
using zorvex::testing::split_lines;
using zorvex::testing::write_file;

config::WatchConfig target(const std::string& collection) {
    config::WatchConfig cfg;
    cfg.appwrite_endpoint = "https://cloud.example/v1";
    cfg.appwrite_project = "p";
    cfg.db_id = "db";
    cfg.collection_id = collection;
    return cfg;
}

RaceFate fate(const std::string& key, RaceState state, std::int64_t time = 1766000000) {
    RaceFate f;
    f.key = key;
    f.state = state;
    f.time = time;
    f.course = "Sunset Harbor";
    f.rank = 3;
    if (state == RaceState::waiting) {
        f.reason = "503 Service Unavailable";
        f.next_try = time + 40;
    }
    return f;
}

std::vector<std::string> keys(const std::vector<RaceFate>& races) {
    std::vector<std::string> out;
    for (const auto& r : races) out.push_back(r.key);
    return out;
}

class RaceHistoryTest : public ::testing::Test {
  protected:
    zorvex::testing::TempDir dir_;
    std::filesystem::path file(const config::WatchConfig& cfg) const {
        return dir_ / RaceHistory::file_name(cfg);
    }
};

// The latest change of each race, per target, is what a later start reads back.
TEST_F(RaceHistoryTest, EachTargetKeepsTheLatestFateOfItsRacesAcrossRuns) {
    {
        RaceHistory a;
        a.open(dir_.path(), target("races"));
        a.record(fate("K1", RaceState::waiting), RaceHistory::file_name(target("races")));
        a.record(fate("K2", RaceState::refused), RaceHistory::file_name(target("races")));
        a.record(fate("K1", RaceState::sent), RaceHistory::file_name(target("races")));
        RaceHistory b;
        b.open(dir_.path(), target("other"));
        b.record(fate("K9", RaceState::already_stored), RaceHistory::file_name(target("other")));
    }
    RaceHistory again;
    again.open(dir_.path(), target("races"));
    const auto races = again.newest_first();
    EXPECT_THAT(keys(races), ::testing::ElementsAre("K1", "K2"));
    EXPECT_EQ(races[0], fate("K1", RaceState::sent));
    EXPECT_EQ(races[1], fate("K2", RaceState::refused));
    again.open(dir_.path(), target("other"));
    EXPECT_THAT(keys(again.newest_first()), ::testing::ElementsAre("K9"));
    // Open already for a target: opened again for it, it keeps what it holds.
    again.record(fate("K10", RaceState::sent), RaceHistory::file_name(target("other")));
    again.open(dir_.path(), target("other"));
    EXPECT_THAT(keys(again.newest_first()), ::testing::ElementsAre("K10", "K9"));
    EXPECT_NE(file(target("races")), file(target("other")));
    // A run stopped for new settings may still finish an upload: its race is not the new
    // target's.
    again.record(fate("K11", RaceState::sent), RaceHistory::file_name(target("races")));
    EXPECT_THAT(keys(again.newest_first()), ::testing::ElementsAre("K10", "K9"));
}

// The newest races are kept, and the file never holds more than twice as many lines.
TEST_F(RaceHistoryTest, KeepsTheNewestRacesAndWritesTheFileAnewWhenItGrowsLong) {
    RaceHistory history;
    history.open(dir_.path(), target("races"));
    const std::size_t total = kHistoryKeeps * 3 + 7;
    for (std::size_t i = 0; i < total; ++i) {
        history.record(fate("K" + std::to_string(i), RaceState::sent),
                       RaceHistory::file_name(target("races")));
        if (i % 97 == 0) {
            EXPECT_LE(split_lines(read_file(file(target("races")))).size(), 2 * kHistoryKeeps);
        }
    }
    const auto held = history.newest_first();
    ASSERT_EQ(held.size(), kHistoryKeeps);
    EXPECT_EQ(held.front().key, "K" + std::to_string(total - 1));
    EXPECT_EQ(held.back().key, "K" + std::to_string(total - kHistoryKeeps));
    RaceHistory again;
    again.open(dir_.path(), target("races"));
    EXPECT_EQ(again.newest_first(), held);
}

// A crash while a line was written leaves it torn; damage leaves lines this program never
// wrote. Both are passed over and the file is written anew without them; a file that cannot be
// read at all is set aside.
TEST_F(RaceHistoryTest, TornOrDamagedLinesArePassedOverAndAnUnreadableFileIsSetAside) {
    const auto path = file(target("races"));
    {
        RaceHistory history;
        history.open(dir_.path(), target("races"));
        history.record(fate("K1", RaceState::sent), RaceHistory::file_name(target("races")));
        history.record(fate("K2", RaceState::waiting), RaceHistory::file_name(target("races")));
    }
    append_file(path, "not json\n{\"key\":\"K3\",\"state\":\"lost\",\"time\":1}\n");
    append_file(path, "{\"key\":\"K\\u0007\",\"state\":\"sent\",\"time\":1}\n");
    append_file(path, "{\"key\":\"K4\",\"state\":\"sent\",\"ti");  // torn by a crash
    RaceHistory history;
    history.open(dir_.path(), target("races"));
    EXPECT_THAT(keys(history.newest_first()), ::testing::ElementsAre("K2", "K1"));
    EXPECT_EQ(split_lines(read_file(path)).size(), 2u) << "written anew";
    history.record(fate("K5", RaceState::sent), RaceHistory::file_name(target("races")));
    EXPECT_EQ(split_lines(read_file(path)).size(), 3u);

    write_file(path, std::string(kHistoryMaxBytes + 1, '{'));
    RaceHistory next_start;
    next_start.open(dir_.path(), target("races"));
    EXPECT_TRUE(next_start.newest_first().empty());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(path).concat(".bad")));
    next_start.record(fate("K6", RaceState::sent), RaceHistory::file_name(target("races")));
    EXPECT_EQ(split_lines(read_file(path)).size(), 1u);
}

// What a server answered is kept short, and a history without a folder writes nothing.
TEST_F(RaceHistoryTest, ReasonsAreBoundedAndNoFolderMeansMemoryOnly) {
    RaceHistory history;
    history.open({}, target("races"));
    RaceFate long_one = fate("K1", RaceState::refused);
    long_one.reason = std::string(100'000, 'x');
    history.record(long_one, RaceHistory::file_name(target("races")));
    ASSERT_EQ(history.newest_first().size(), 1u);
    EXPECT_EQ(history.newest_first()[0].reason.size(), kHistoryReasonBytes);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace zorvex::watcher
