// The watcher cycle against the stand-in backend over loopback, with real log folders.

#include "zorvex/watcher/watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zorvex/watcher/delivery.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "race_document_json.hpp"
#include "recording_sink.hpp"
#include "standin.hpp"
#include "standin_config.hpp"
#include "test_support.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/watcher/log_window.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/race_document.hpp"

namespace zorvex::watcher {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using zorvex::testing::append_file;
using zorvex::testing::debug_log_messages;
using zorvex::testing::read_file;
using zorvex::testing::write_file;

const std::string kSample = read_file(std::filesystem::path(ZORVEX_FIXTURES_DIR) /
                                      "logs/Ryujinx_1.3.2_2026-12-14_19-00-00.log");
const std::string kSampleKey = "T1-20261214190753-Sunset Harbor-P";

std::string race_entry(const std::string& course, long long end_time) {
    return "00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: \n"
           "PlayReport log:\n Kind: Normal\n Room: race_result \n Report: {\n"
           "    \"Mode\": \"Offline\",\n    \"Course\": \"" +
           course +
           "\",\n"
           "    \"Rank\": 2,\n    \"FinishReason\": \"Finish\",\n"
           "    \"EndTime\": " +
           std::to_string(end_time) + ",\n    \"RunTimeFrame\": 90\n}\n\n";
}

std::string key_of(const std::string& course, long long end_time) {
    return "T1-" + std::to_string(end_time) + "-" + course + "-P";
}

// Holds the run in each pause until the test lets it start its next cycle.
class CycleGate {
  public:
    void pause() {
        std::unique_lock lock(mutex_);
        ++paused_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_ || released_ >= paused_; });
    }
    // Waits until the run has ended `cycles` cycles in all and is held in its pause.
    void wait_cycles(int cycles) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return paused_ >= cycles; }))
            << "the run ended only " << paused_ << " cycles";
    }
    // Lets the held run go on and waits until it has ended one more cycle.
    void next_cycle() {
        int target;
        {
            std::lock_guard lock(mutex_);
            released_ = paused_;
            target = paused_ + 1;
            changed_.notify_all();
        }
        wait_cycles(target);
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int cycles() const {
        std::lock_guard lock(mutex_);
        return paused_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int paused_ = 0;
    int released_ = 0;
    bool open_ = false;
};

tools::Fault fault_status(int status) {
    tools::Fault fault;
    fault.status = status;
    return fault;
}

nlohmann::json season(const std::string& id, const std::string& status = "active") {
    return {{"seasonId", id}, {"status", status}};
}

class WatcherCycleTest : public ::testing::Test {
  protected:
    WatcherCycleTest() {
        std::filesystem::create_directories(log_dir_);
        tools::StandinOptions options;
        options.seasons = nlohmann::json::array({season("S1")});
        server_ = std::make_unique<tools::StandinBackend>(options);
        cfg_ = zorvex::testing::standin_config(*server_, options, log_dir_);
    }

    ~WatcherCycleTest() override { stop(); }

    // Starts a run, as the start command would, and waits for its first cycle to end.
    void start() {
        gate_ = std::make_unique<CycleGate>();
        const auto start = state_.running->try_start();
        ASSERT_TRUE(start);
        RunRefs refs{state_.running,
                     state_.sent_keys,
                     state_.sent_count,
                     *start,
                     std::make_shared<std::timed_mutex>(),
                     state_.history,
                     state_.retry_presses,
                     state_.refused};
        WatcherHooks hooks;
        hooks.pause = [gate = gate_.get()](std::chrono::milliseconds) { gate->pause(); };
        hooks.timeouts = {2000ms, 5000ms, {}};
        hooks.now = [this] {
            std::lock_guard lock(clock_mutex_);
            return now_;
        };
        hooks.journal_folder = journal_folder_;
        hooks.keep_watching = keep_watching_;
        hooks.answer_limit = answer_limit_;
        hooks.before_io = before_io_;
        hooks.emulator = emulator_;
        hooks.after_scan = [this](const ScanReport& scan) {
            std::lock_guard lock(scans_mutex_);
            scans_.push_back(scan);
        };
        runner_ = std::thread(run_watcher, sink_, cfg_, refs, hooks);
        gate_->wait_cycles(1);
    }

    void stop() {
        state_.running->set(false);
        if (gate_) gate_->open();
        if (runner_.joinable()) runner_.join();
    }

    // What the run logged and emitted since the last call.
    std::vector<std::string> new_lines() {
        auto all = debug_log_messages();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_lines_), all.end());
        seen_lines_ = all.size();
        return fresh;
    }
    std::vector<std::string> new_events() {
        auto all = sink_->payloads();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_events_), all.end());
        seen_events_ = all.size();
        return fresh;
    }
    std::vector<std::string> posted_keys() const {
        std::vector<std::string> keys;
        for (const auto& doc : server_->documents()) keys.push_back(doc.at("raceKey"));
        return keys;
    }

    struct State {
        std::shared_ptr<RunningFlag> running = std::make_shared<RunningFlag>();
        std::shared_ptr<SentKeys> sent_keys = std::make_shared<SentKeys>();
        std::shared_ptr<SentCount> sent_count = std::make_shared<SentCount>();
        std::shared_ptr<RaceHistory> history = std::make_shared<RaceHistory>();
        std::shared_ptr<std::atomic<std::uint64_t>> retry_presses =
            std::make_shared<std::atomic<std::uint64_t>>(0);
        std::shared_ptr<RefusedRaces> refused = std::make_shared<RefusedRaces>();
    };

    zorvex::testing::TempDir tmp_;
    zorvex::testing::WorkingDir cwd_{tmp_.path()};
    std::filesystem::path log_dir_ = tmp_ / "logs";
    std::unique_ptr<tools::StandinBackend> server_;
    config::WatchConfig cfg_;
    std::shared_ptr<zorvex::testing::RecordingSink> sink_ =
        std::make_shared<zorvex::testing::RecordingSink>();
    State state_;
    std::unique_ptr<CycleGate> gate_;
    std::thread runner_;
    std::size_t seen_lines_ = 0;
    std::size_t seen_events_ = 0;
    std::mutex scans_mutex_;
    std::vector<ScanReport> scans_;
    std::mutex clock_mutex_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    std::filesystem::path journal_folder_;  // empty: nothing is remembered across runs
    std::function<Status()> keep_watching_;
    std::chrono::milliseconds answer_limit_ = kAnswerLimit;
    std::function<void(const std::filesystem::path&)> before_io_;
    std::function<config::EmulatorEnvironment()> emulator_;

    // Moves the run's clock, by which it knows when a waiting race is due.
    void advance(std::chrono::steady_clock::duration by) {
        std::lock_guard lock(clock_mutex_);
        now_ += by;
    }
    // A new process: nothing of this one's state, as after a restart.
    void restart_process() {
        stop();
        state_ = State{};
    }
};

// A folder the emulator does not write to gives no error; a day of nothing while the emulator runs
// is said once, and again only after the folder has moved and gone quiet anew.
TEST_F(WatcherCycleTest, AFolderQuietForADayWhileTheEmulatorRunsIsToldOnce) {
    std::mutex asked_mutex;
    int asked = 0;
    bool running = false;
    emulator_ = [&] {
        std::lock_guard lock(asked_mutex);
        ++asked;
        config::EmulatorEnvironment env;
        if (running) env.running_program_dirs = {tmp_ / "emu"};
        return env;
    };
    auto asks = [&] {
        std::lock_guard lock(asked_mutex);
        return asked;
    };
    auto emulator_runs = [&](bool runs) {
        std::lock_guard lock(asked_mutex);
        running = runs;
    };
    const std::string quiet = "⚠ aucun nouveau log depuis plus d'un jour dans " +
                              log_dir_.string() +
                              " alors que l'émulateur tourne : il écrit ses logs ailleurs, ou "
                              "son journal fichier est coupé";
    write_file(log_dir_ / "Ryujinx_a.log", race_entry("Old", 20261214190001));
    start();
    new_events();

    advance(23h);
    gate_->next_cycle();
    EXPECT_EQ(asks(), 0) << "not asked before a day has passed";

    // A day without the emulator running is no fault; it is asked again only after a pause.
    advance(2h);
    gate_->next_cycle();
    gate_->next_cycle();
    EXPECT_EQ(asks(), 1);
    EXPECT_THAT(new_events(), ::testing::Not(::testing::Contains(quiet)));

    emulator_runs(true);
    advance(kEmulatorAskPause);
    gate_->next_cycle();
    EXPECT_THAT(new_events(), ElementsAreArray({quiet}));
    advance(3h);
    gate_->next_cycle();
    EXPECT_THAT(new_events(), ::testing::Not(::testing::Contains(quiet)));

    // A new log starts the day again.
    append_file(log_dir_ / "Ryujinx_a.log", race_entry("New", 20261214200001));
    gate_->next_cycle();
    advance(23h);
    gate_->next_cycle();
    EXPECT_THAT(new_events(), ::testing::Not(::testing::Contains(quiet)));
    advance(2h);
    gate_->next_cycle();
    EXPECT_THAT(new_events(), ::testing::Contains(quiet));
    EXPECT_THAT(new_lines(), ::testing::Contains("⚠ no new log in " + log_dir_.string() +
                                                 " for more than a day while the emulator runs: "
                                                 "it writes its logs elsewhere, or its file log "
                                                 "is off"));
}

TEST_F(WatcherCycleTest, FirstPassReportsEveryStepThenLaterPassesOnlyNews) {
    write_file(log_dir_ / "Ryujinx_1.3.2_2026-12-14_19-00-00.log", kSample);
    write_file(log_dir_ / "notes.txt", "not a log");
    std::filesystem::create_directory(log_dir_ / "old");
    start();

    const std::string f0 = "mode=Unknown course=Unknown finish=Unknown rank=0 endTime=0";
    const std::string f1 =
        "mode=Local course=Sunset Harbor finish=Finish rank=3 endTime=20261214190753";
    const std::string f2 =
        "mode=Online course=Crystal Canyon finish=Finish rank=8 endTime=20261214191020";
    const std::string f3 = "mode=Offline course=Neon Boulevard finish=Finish rank=1 endTime=0";
    const std::string f4 =
        "mode=Local course=Sunset Harbor finish=Retire rank=5 endTime=20261214191233";
    EXPECT_THAT(new_lines(), ElementsAreArray<std::string>({
                                 "backend API: TablesDB rows",
                                 "season from Appwrite: S1",
                                 "active season: S1",
                                 "scan: 3 entries in log dir",
                                 "file Ryujinx_1.3.2_2026-12-14_19-00-00.log → 5 PlayReports",
                                 "  report #0: " + f0,
                                 "  → filtered: " + f0,
                                 "  report #1: " + f1,
                                 "  → pushing: " + kSampleKey,
                                 "  → ✅ sent!",
                                 "  report #2: " + f2,
                                 "  → filtered: " + f2,
                                 "  report #3: " + f3,
                                 "  → filtered: " + f3,
                                 "  report #4: " + f4,
                                 "  → filtered: " + f4,
                             }));
    EXPECT_THAT(new_events(), ElementsAreArray<std::string>({
                                  "🏁 saison active: S1",
                                  "scan: 3 entries in log dir",
                                  "file Ryujinx_1.3.2_2026-12-14_19-00-00.log → 5 PlayReports",
                                  "⚠ report #0 filtered: " + f0,
                                  "✅ sent " + kSampleKey,
                                  "⚠ report #2 filtered: " + f2,
                                  "⚠ report #3 filtered: " + f3,
                                  "⚠ report #4 filtered: " + f4,
                              }));
    EXPECT_EQ(state_.sent_count->get(), 1u);

    // Nothing changed: a later pass is silent.
    gate_->next_cycle();
    EXPECT_TRUE(new_lines().empty());
    EXPECT_TRUE(new_events().empty());

    // The file grows: it is read again from the start, and only the new race is uploaded.
    append_file(log_dir_ / "Ryujinx_1.3.2_2026-12-14_19-00-00.log",
                race_entry("Moon Road", 20261214193000) + "PlayReport log:\n");
    gate_->next_cycle();
    EXPECT_THAT(new_lines(), ElementsAreArray<std::string>({
                                 "  → pushing: " + key_of("Moon Road", 20261214193000),
                                 "  → ✅ sent!",
                                 "  → 1 already sent",
                             }));
    EXPECT_THAT(new_events(),
                ElementsAreArray<std::string>({"✅ sent " + key_of("Moon Road", 20261214193000)}));
    EXPECT_THAT(posted_keys(),
                ElementsAreArray<std::string>({kSampleKey, key_of("Moon Road", 20261214193000)}));
    EXPECT_EQ(state_.sent_count->get(), 2u);
}

TEST_F(WatcherCycleTest, OnlyFilesEndingInLowerCaseLogAreRead) {
    const struct {
        const char* name;
        bool read;
    } cases[] = {
        {"race.log", true},   {"a.b.log", true},        {".log", false},
        {"upper.LOG", false}, {"rotated.log.1", false}, {"log", false},
    };
    long long end_time = 20261214190000;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        write_file(log_dir_ / c.name, race_entry(c.name, ++end_time));
        if (c.read) expected.push_back(key_of(c.name, end_time));
    }
    std::filesystem::create_directory(log_dir_ / "folder.log");
    start();
    EXPECT_THAT(posted_keys(), ::testing::UnorderedElementsAreArray(expected));
    EXPECT_EQ(sink_->count("scan: 7 entries in log dir"), 1u);
}

// A log that shrinks, or that is another file now, is read again from its first byte: its new
// races go out at the next scan, and those sent already are known by their keys.
TEST_F(WatcherCycleTest, ALogReplacedRotatedTruncatedOrMadeAgainIsReadFromItsStart) {
    namespace fs = std::filesystem;
    const std::string two =
        race_entry("Old A", 20261214190001) + race_entry("Old B", 20261214190002);
    const std::string swap_in =
        race_entry("New A", 20261214200001) + race_entry("New B", 20261214200002);
    auto padded = [](std::string text, std::size_t size) {
        text.resize(size, ' ');
        return text;
    };
    struct Case {
        const char* what;
        const char* name;
        std::string before;
        std::function<void(const fs::path&)> change;
        std::vector<std::string> new_keys;
    };
    const std::vector<Case> cases = {
        {"replaced by a file of the same size renamed over it",
         "replaced.log",
         padded(race_entry("Old", 20261214190003), swap_in.size()),
         [&](const fs::path& log) {
             write_file(tmp_ / "swap.tmp", swap_in);
             fs::rename(tmp_ / "swap.tmp", log);
         },
         {key_of("New A", 20261214200001), key_of("New B", 20261214200002)}},
        {"rotated: renamed to a .1.log and started afresh, smaller",
         "rotated.log",
         two,
         [&](const fs::path& log) {
             fs::rename(log, log_dir_ / "rotated.1.log");
             write_file(log, race_entry("Fresh", 20261214200003));
         },
         {key_of("Fresh", 20261214200003)}},
        {"truncated and written again, smaller",
         "truncated.log",
         two,
         [&](const fs::path& log) { write_file(log, race_entry("Short", 20261214200004)); },
         {key_of("Short", 20261214200004)}},
        {"deleted and made again, smaller",
         "recreated.log",
         two,
         [&](const fs::path& log) {
             fs::remove(log);
             write_file(log, race_entry("Again", 20261214200005));
         },
         {key_of("Again", 20261214200005)}},
        {"rewritten in place at the same size",
         "in_place.log",
         padded(race_entry("Was", 20261214190006), 400),
         [&](const fs::path& log) {
             write_file(log, padded(race_entry("Now", 20261214200006), 400));
         },
         {key_of("Now", 20261214200006)}},
    };
    for (const auto& c : cases) write_file(log_dir_ / c.name, c.before);
    write_file(log_dir_ / "empty.log", "");
    start();
    const std::size_t before = posted_keys().size();
    ASSERT_EQ(before, 4u);

    for (const auto& c : cases) c.change(log_dir_ / c.name);
    gate_->next_cycle();
    const auto posted = posted_keys();
    std::size_t fresh = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& key : c.new_keys) {
            EXPECT_EQ(std::count(posted.begin(), posted.end(), key), 1) << key;
        }
        fresh += c.new_keys.size();
    }
    EXPECT_EQ(posted.size(), before + fresh) << "nothing sent twice";
    // The rotated file is read too: its races are known.
    const auto lines = new_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  → 2 already sent"), lines.end());

    // An empty file is never read, and nothing changed is read again.
    gate_->next_cycle();
    EXPECT_TRUE(new_lines().empty());
}

// What was known of a log that is gone is forgotten: the records of a folder that rotates its
// logs do not pile up, and a file made again under the same name is read as a new one.
TEST_F(WatcherCycleTest, WhatWasKnownOfALogThatIsGoneIsForgotten) {
    std::vector<std::filesystem::path> logs;
    for (int i = 0; i < 3; ++i) {
        logs.push_back(log_dir_ / ("s" + std::to_string(i) + ".log"));
        write_file(logs.back(), race_entry("Course " + std::to_string(i), 20261214190000 + i));
    }
    start();
    std::filesystem::remove(logs[0]);
    std::filesystem::remove(logs[1]);
    gate_->next_cycle();
    {
        std::lock_guard lock(scans_mutex_);
        ASSERT_EQ(scans_.size(), 2u);
        EXPECT_EQ(scans_[0].files_followed, 3u);
        EXPECT_EQ(scans_[1].files_followed, 1u);
    }
    new_lines();
    // The same bytes again: read from the start, and the race is known.
    write_file(logs[0], race_entry("Course 0", 20261214190000));
    gate_->next_cycle();
    EXPECT_THAT(new_lines(), ElementsAreArray<std::string>({"  → 1 already sent"}));
    EXPECT_EQ(posted_keys().size(), 3u);
}

// A race with every field; `spans` says where each field's match begins (its name's opening
// quote) and where its value ends.
struct CutRace {
    std::string text;
    struct Span {
        std::string name;
        bool number;
        std::size_t begin, end;
    };
    std::vector<Span> spans;
};

CutRace every_field_race(long long end_time) {
    const std::pair<const char*, std::string> fields[] = {
        {"Mode", "\"Local\""},
        {"Rule", "\"VS\""},
        {"Engine", "\"150cc\""},
        {"Course", "\"Rainbow Road\""},
        {"RaceNo", "4"},
        {"Rank", "3"},
        {"Points", "10"},
        {"Driver", "\"Comet\""},
        {"Body", "\"Pipe Frame\""},
        {"Tire", "\"Roller\""},
        {"Wing", "\"Cloud Glider\""},
        {"FinishReason", "\"Finish\""},
        {"BeginTime", "20261214190530"},
        {"EndTime", std::to_string(end_time)},
        {"RunTimeFrame", "8580"},
    };
    CutRace race;
    race.text =
        "00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: \n"
        "PlayReport log:\n Room: race_result \n Report: {\n";
    for (const auto& [name, value] : fields) {
        race.text += "    ";
        const std::size_t begin = race.text.size();
        race.text += "\"" + std::string(name) + "\": " + value;
        race.spans.push_back({name, value.front() != '"', begin, race.text.size()});
        race.text += ",\n";
    }
    race.text += "    \"is_online\": False\n}\n\n";
    return race;
}

nlohmann::json without_time(nlohmann::json doc) {
    doc.erase("createdAtIso");
    return doc;
}

// Every value of a race's key and document, cut at every byte by the end of what the emulator
// has written so far: the race is taken only once the rest shows where the value ends, so it
// goes out once, with the values of the whole entry.
TEST_F(WatcherCycleTest, ARaceCutInsideAnyValueIsTakenOnlyOnceTheValueEnds) {
    start();
    std::vector<nlohmann::json> expected;
    std::vector<std::string> cuts;
    long long end_time = 20261214190000;
    std::filesystem::path previous;
    for (const auto& span : every_field_race(end_time).spans) {
        // From just after the name's opening quote to its closing quote, or to just after the
        // last digit of a number, since more digits may come.
        for (std::size_t at = span.begin + 1; at < span.end + (span.number ? 1 : 0); ++at) {
            const CutRace race = every_field_race(++end_time);
            const auto whole = parse_race_report(split_play_reports(race.text).at(0), cfg_, "S1");
            ASSERT_TRUE(whole);
            expected.push_back(without_time(to_race_document(*whole)));
            cuts.push_back(span.name + " cut after " + std::to_string(at - span.begin) + " bytes");
            // A new file each time, so that every cut is the end of a file read whole.
            const auto log = log_dir_ / ("cut" + std::to_string(end_time) + ".log");
            write_file(log, race.text.substr(0, at));
            gate_->next_cycle();
            append_file(log, race.text.substr(at));
            gate_->next_cycle();
            if (!previous.empty()) std::filesystem::remove(previous);
            previous = log;
        }
    }
    const auto docs = server_->documents();
    ASSERT_EQ(docs.size(), expected.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(cuts[i]);
        nlohmann::json stored;
        for (const auto& [member, value] : expected[i].items()) stored[member] = docs[i].at(member);
        EXPECT_EQ(stored, expected[i]);
    }
}

std::string full_race(const std::string& course, long long end_time, const char* eol = "\n") {
    const std::string n = eol;
    return "00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: " + n +
           "PlayReport log:" + n + " Report: {" + n + "    \"Mode\": \"Local\"," + n +
           "    \"Rule\": \"VS\"," + n + "    \"Course\": \"" + course + "\"," + n +
           "    \"RaceNo\": 4," + n + "    \"Rank\": 3," + n + "    \"FinishReason\": \"Finish\"," +
           n + "    \"BeginTime\": 20261214190530," + n +
           "    \"EndTime\": " + std::to_string(end_time) + "," + n + "    \"RunTimeFrame\": 8580" +
           n + "}" + n;
}

constexpr std::size_t kCheckBlockForTests = 4096;  // the blocks a growth checks
const std::string kNoiseLine = "00:00:40.243 |S| HLE.OsThread.43 ServiceAm Stubbed. \"a\": 1\n";

// The fallback: an entry left incomplete is taken as it stands only once its log can no longer
// grow: ten minutes without a change. Neither a quiet pause nor a newer log is proof of that:
// two copies of the emulator may write at once.
TEST_F(WatcherCycleTest, AnEntryLeftCutIsTakenAsItStandsOnlyAfterTenQuietMinutes) {
    const std::string text = race_entry("Moon Road", 20261214193000);
    write_file(log_dir_ / "race.log", text.substr(0, text.find("20261214193000") + 8));
    start();
    for (int scan = 0; scan < 30; ++scan) {
        advance(kFinalQuiet / 40);
        gate_->next_cycle();
    }
    write_file(log_dir_ / "newer.log", "00:00:00.000 |I| Application Print: started\n");
    gate_->next_cycle();
    EXPECT_TRUE(posted_keys().empty()) << "a quiet pause is no proof that an entry is done";
    // Any change starts the wait anew: the same size, another time of writing.
    std::filesystem::last_write_time(log_dir_ / "race.log",
                                     std::filesystem::last_write_time(log_dir_ / "race.log") + 1h);
    gate_->next_cycle();
    advance(kFinalQuiet - 1s);
    gate_->next_cycle();
    EXPECT_TRUE(posted_keys().empty());
    advance(1s);
    gate_->next_cycle();
    EXPECT_THAT(posted_keys(), ElementsAreArray({key_of("Moon Road", 20261214)}));
    // Taken once: later quiet scans read nothing.
    new_lines();
    for (int scan = 0; scan < 5; ++scan) gate_->next_cycle();
    EXPECT_TRUE(new_lines().empty());
}

// A log cut short and written again past its old size between two scans may keep its first and
// last blocks as they were, so its growth alone is read; once it has been quiet for a while it is
// read whole once more, and a race changed in its middle goes out then, not at the next start.
TEST_F(WatcherCycleTest, ALogCutAndGrownBackIsReadWholeOnceItIsQuiet) {
    std::string noise;
    while (noise.size() < 2 * kCheckBlockForTests) noise += kNoiseLine;
    const auto log = log_dir_ / "session.log";
    const std::string was = race_entry("Course B", 20261214190002);
    std::string now = race_entry("Course X", 20261214190002);
    ASSERT_EQ(now.size(), was.size());
    const std::string head = noise + race_entry("Course A", 20261214190001);
    write_file(log, head + was + noise);
    start();
    EXPECT_EQ(posted_keys().size(), 2u);

    write_file(log, head + now + noise + race_entry("Course C", 20261214190003));
    gate_->next_cycle();
    EXPECT_THAT(posted_keys(), ElementsAreArray({key_of("Course A", 20261214190001),
                                                 key_of("Course B", 20261214190002),
                                                 key_of("Course C", 20261214190003)}))
        << "the growth alone is read at first";
    advance(kWholeReadAfterGrowth - 2s);
    gate_->next_cycle();
    EXPECT_EQ(posted_keys().size(), 3u);
    new_lines();
    advance(2s);
    gate_->next_cycle();
    EXPECT_EQ(posted_keys().size(), 4u);
    EXPECT_EQ(posted_keys().back(), key_of("Course X", 20261214190002));
    EXPECT_THAT(new_lines(), ::testing::Contains("  → 2 already sent"));
    // Read whole once: later quiet scans read nothing.
    for (int scan = 0; scan < 20; ++scan) {
        advance(kWholeReadAfterGrowth);
        gate_->next_cycle();
    }
    EXPECT_EQ(posted_keys().size(), 4u);
    const auto quiet = new_lines();
    EXPECT_EQ(std::count_if(quiet.begin(), quiet.end(),
                            [](const std::string& l) { return l.find("already sent") != l.npos; }),
              0);
}

// The emulator may flush an entry in pieces with long pauses between them. A few hundred races,
// each cut at random places with random pauses of up to a minute between the pieces: every race
// goes out once, with the values of its whole entry, and none is made up of a piece.
TEST_F(WatcherCycleTest, RacesWrittenInPiecesWithLongPausesAreTakenWholeAndOnce) {
    std::mt19937 random(20261218);
    const auto log = log_dir_ / "race.log";
    write_file(log, "00:00:00.000 |I| Application Print: Ryujinx Version: 1.3.2\n");
    start();
    auto pause = [&] {
        const int seconds = std::uniform_int_distribution<int>(0, 60)(random);
        for (int passed = 2; passed <= seconds; passed += 2) {
            advance(2s);
            gate_->next_cycle();
        }
    };
    std::vector<nlohmann::json> expected;
    long long end_time = 20261214190000;
    for (int race = 0; race < 300; ++race) {
        std::string text = full_race("Course " + std::to_string(race), ++end_time);
        if (race % 3 == 0) text += kNoiseLine;
        const auto whole = parse_race_report(split_play_reports(text).at(0), cfg_, "S1");
        ASSERT_TRUE(whole);
        expected.push_back(without_time(to_race_document(*whole)));
        std::vector<std::size_t> cuts{0, text.size()};
        const int pieces = std::uniform_int_distribution<int>(1, 4)(random);
        for (int i = 1; i < pieces; ++i) {
            cuts.push_back(std::uniform_int_distribution<std::size_t>(1, text.size() - 1)(random));
        }
        std::sort(cuts.begin(), cuts.end());
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            append_file(log, text.substr(cuts[i], cuts[i + 1] - cuts[i]));
            pause();
        }
    }
    gate_->next_cycle();
    const auto docs = server_->documents();
    ASSERT_EQ(docs.size(), expected.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        nlohmann::json stored;
        for (const auto& [member, value] : expected[i].items()) stored[member] = docs[i].at(member);
        ASSERT_EQ(stored, expected[i]) << "race " << i;
    }
}

// A stand-in for a mount that hangs: every call on the files it names blocks until released.
class HangingMount {
  public:
    explicit HangingMount(std::set<std::string> names) : names_(std::move(names)) {}
    ~HangingMount() { release(); }
    void call(const std::filesystem::path& path) {
        if (!names_.contains(path.filename().string())) return;
        std::unique_lock lock(mutex_);
        ++blocked_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    void wait_blocked() {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 60s, [this] { return blocked_ > 0; }));
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    const std::set<std::string> names_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int blocked_ = 0;
    bool released_ = false;
};

// A log whose calls never return holds neither the other logs nor the run: it is passed over,
// said once, and not asked again while its call hangs; once it answers it is read.
TEST_F(WatcherCycleTest, ALogThatDoesNotAnswerIsSkippedOnceAndHoldsNothing) {
    auto mount = std::make_shared<HangingMount>(std::set<std::string>{"stuck.log"});
    before_io_ = [mount](const std::filesystem::path& path) { mount->call(path); };
    answer_limit_ = 100ms;
    write_file(log_dir_ / "stuck.log", race_entry("Star Cup", 20261214194000));
    write_file(log_dir_ / "race.log", race_entry("Moon Road", 20261214193000));
    start();
    EXPECT_THAT(posted_keys(), ElementsAreArray({key_of("Moon Road", 20261214193000)}));
    append_file(log_dir_ / "race.log", race_entry("Sun Road", 20261214195000));
    gate_->next_cycle();
    gate_->next_cycle();
    EXPECT_EQ(posted_keys().size(), 2u);
    const auto lines = new_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "⚠ skipped stuck.log: does not answer"), 1);
    EXPECT_EQ(sink_->count("⚠ fichier ignoré: stuck.log (does not answer)"), 1u);

    // The hung call returns once its thread runs again; the next scan after that reads the log.
    mount->release();
    for (int cycle = 0; cycle < 200 && posted_keys().size() < 3; ++cycle) gate_->next_cycle();
    EXPECT_THAT(posted_keys(), ElementsAreArray({key_of("Moon Road", 20261214193000),
                                                 key_of("Sun Road", 20261214195000),
                                                 key_of("Star Cup", 20261214194000)}));
}

// A stop is not held by a read that hangs, however long the read may take.
TEST_F(WatcherCycleTest, AStopIsNotHeldByAReadThatHangs) {
    auto mount = std::make_shared<HangingMount>(std::set<std::string>{"race.log"});
    start();
    before_io_ = [mount](const std::filesystem::path& path) { mount->call(path); };
    answer_limit_ = std::chrono::hours(1);
    stop();
    write_file(log_dir_ / "race.log", race_entry("Moon Road", 20261214193000));
    gate_ = std::make_unique<CycleGate>();
    const auto start = state_.running->try_start();
    ASSERT_TRUE(start);
    WatcherHooks hooks;
    hooks.answer_limit = answer_limit_;
    hooks.before_io = before_io_;
    hooks.timeouts = {2000ms, 5000ms, {}};
    runner_ =
        std::thread(run_watcher, sink_, cfg_,
                    RunRefs{state_.running, state_.sent_keys, state_.sent_count, *start}, hooks);
    mount->wait_blocked();
    stop();  // joins the run: it must end while the call still hangs
    EXPECT_TRUE(posted_keys().empty());
}

// One bad byte must not cost the races of a whole session: it reads as U+FFFD, and a character
// cut by the end of the file waits until it is complete.
TEST_F(WatcherCycleTest, BytesThatAreNotTextAreReplacedAndTheRacesStillSent) {
    const std::string cut = race_entry("Caf\xc3\xa9", 20261214190003);
    const std::size_t at = cut.find('\xa9');
    write_file(log_dir_ / "bad.log", race_entry("Bad\xff", 20261214190001) +
                                         race_entry("Good", 20261214190002) + cut.substr(0, at));
    start();
    const std::string replaced = "Bad\xEF\xBF\xBD";
    EXPECT_THAT(posted_keys(), ElementsAreArray({key_of(replaced, 20261214190001),
                                                 key_of("Good", 20261214190002)}));
    // The last entry ends in the first byte of a two-byte character: it is not read yet.
    append_file(log_dir_ / "bad.log", cut.substr(at));
    gate_->next_cycle();
    EXPECT_THAT(posted_keys(),
                ElementsAreArray({key_of(replaced, 20261214190001), key_of("Good", 20261214190002),
                                  key_of("Caf\xc3\xa9", 20261214190003)}));
}

TEST_F(WatcherCycleTest, ARaceFoundInTwoFilesIsUploadedOnce) {
    write_file(log_dir_ / "a.log", kSample);
    write_file(log_dir_ / "b.log", kSample);
    start();
    EXPECT_THAT(posted_keys(), ElementsAreArray<std::string>({kSampleKey}));
    const auto lines = debug_log_messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  → 1 already sent"), 1);
    EXPECT_EQ(sink_->count("✅ sent " + kSampleKey), 1u);
}

TEST_F(WatcherCycleTest, ARefusedUploadIsNeverRetriedEvenAfterAStopAndAStart) {
    write_file(log_dir_ / "race.log", kSample);
    server_->set_fault(fault_status(401));
    start();
    const auto lines = debug_log_messages();
    // An empty body: the status line speaks for it.
    const std::string error = "❌ push error: HTTP 401 Unauthorized, with an empty body";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  → " + error), lines.end());
    EXPECT_EQ(sink_->count(error), 1u);
    EXPECT_EQ(state_.sent_count->get(), 0u);

    server_->set_fault(std::nullopt);
    append_file(log_dir_ / "race.log", "\nmore noise\n");
    gate_->next_cycle();
    stop();
    start();
    EXPECT_TRUE(posted_keys().empty());
    const auto after = debug_log_messages();
    EXPECT_EQ(std::count(after.begin(), after.end(), "  → 1 already sent"), 2);
    EXPECT_EQ(state_.sent_count->get(), 0u);
}

TEST_F(WatcherCycleTest, WhatMayPassIsRetriedInTheOrderFoundAndThePlayerIsTold) {
    const std::string one = key_of("One", 20261214190001), two = key_of("Two", 20261214190002);
    write_file(log_dir_ / "race.log", race_entry("One", 20261214190001));
    server_->set_fault(fault_status(503));
    start();
    auto events = new_events();
    ASSERT_FALSE(events.empty());
    // The first wait is drawn between 2.5 and 5 s.
    EXPECT_TRUE(events.back().starts_with("⏳ envoi différé " + one + ": ")) << events.back();
    const std::string_view tail = std::string_view(events.back()).substr(events.back().size() - 24);
    EXPECT_TRUE(tail == " (nouvel essai dans 3 s)" || tail == " (nouvel essai dans 4 s)" ||
                tail == " (nouvel essai dans 5 s)")
        << events.back();
    // A race found meanwhile waits behind it; the scan goes on.
    append_file(log_dir_ / "race.log", race_entry("Two", 20261214190002));
    gate_->next_cycle();
    events = new_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with("⏳ envoi différé " + two + ": ")) << events[0];
    // Not due yet: nothing is tried.
    const auto posts = server_->requests().size();
    gate_->next_cycle();
    EXPECT_EQ(server_->requests().size(), posts);

    // Still failing when due: the wait doubles, and the player is not told again.
    advance(6s);
    gate_->next_cycle();
    EXPECT_TRUE(new_events().empty());
    EXPECT_EQ(server_->requests().size(), posts + 1);  // the first in line only
    server_->set_fault(std::nullopt);
    advance(11s);
    gate_->next_cycle();
    EXPECT_THAT(new_events(), ElementsAreArray<std::string>({"✅ sent " + one, "✅ sent " + two}));
    EXPECT_THAT(posted_keys(), ElementsAreArray<std::string>({one, two}));
    EXPECT_EQ(state_.sent_count->get(), 2u);
}

// Stopped with a race waiting and started again at once: the new run reads the log while the
// stopped one, still in its pause, holds the race; once that one ends and gives it back, the new
// run offers it without waiting for the log to grow or the program to start again.
TEST_F(WatcherCycleTest, ARaceAStoppedRunLeftWaitingGoesOutFromTheRunStartedBeforeItEnded) {
    const std::string one = key_of("One", 20261214190001);
    write_file(log_dir_ / "race.log", race_entry("One", 20261214190001));
    server_->set_fault(fault_status(503));
    start();
    ASSERT_TRUE(posted_keys().empty());

    state_.running->set(false);
    auto stopped_gate = std::move(gate_);
    std::thread stopped_run = std::move(runner_);
    server_->set_fault(std::nullopt);
    start();
    EXPECT_TRUE(posted_keys().empty()) << "the stopped run still holds it";
    stopped_gate->open();
    stopped_run.join();
    gate_->next_cycle();
    EXPECT_THAT(posted_keys(), ElementsAreArray<std::string>({one}));
    gate_->next_cycle();
    EXPECT_EQ(posted_keys().size(), 1u);
}

// The page hears what becomes of each race as a typed status, and "Réessayer" offers a refused
// race again once the settings or the backend are fixed, and the waiting ones at once: one try
// each per press, so an outage is not hammered.
TEST_F(WatcherCycleTest, ThePlayersRetryOffersRefusedAndWaitingRacesOnceAndThePageHearsEachFate) {
    const std::string one = key_of("One", 20261214190001);
    auto statuses = [&] {
        std::vector<nlohmann::json> out;
        for (const auto& p : sink_->payloads(kRaceStatusEvent))
            out.push_back(nlohmann::json::parse(p));
        return out;
    };
    write_file(log_dir_ / "race.log", race_entry("One", 20261214190001));
    server_->set_fault(fault_status(401));
    start();
    ASSERT_EQ(statuses().size(), 1u);
    EXPECT_EQ(statuses().back().at("key"), one);
    EXPECT_EQ(statuses().back().at("state"), "refused");
    EXPECT_EQ(statuses().back().at("refused"), 1);
    EXPECT_EQ(statuses().back().at("course"), "One");
    EXPECT_FALSE(statuses().back().at("reason").get<std::string>().empty());
    server_->set_fault(std::nullopt);
    gate_->next_cycle();
    EXPECT_TRUE(posted_keys().empty()) << "refused races wait for the player";
    // Saving fixed settings stops the watcher and starts it again: the race is still not
    // offered by itself, and still within the player's reach.
    stop();
    start();
    EXPECT_TRUE(posted_keys().empty());

    ++*state_.retry_presses;
    gate_->next_cycle();
    EXPECT_THAT(posted_keys(), ElementsAreArray<std::string>({one}));
    EXPECT_EQ(statuses().back().at("state"), "sent");
    EXPECT_EQ(statuses().back().at("refused"), 0);
    ASSERT_EQ(state_.history->newest_first().size(), 1u);
    EXPECT_EQ(state_.history->newest_first()[0].state, RaceState::sent);

    // Two races wait through an outage: a press tries the first, which fails, and no more.
    server_->set_fault(fault_status(503));
    append_file(log_dir_ / "race.log",
                race_entry("Two", 20261214190002) + race_entry("Three", 20261214190003));
    gate_->next_cycle();
    EXPECT_EQ(statuses().back().at("state"), "waiting");
    EXPECT_EQ(statuses().back().at("waiting"), 2);
    EXPECT_GT(statuses().back().at("next_try").get<std::int64_t>(), 0);
    const auto requests = server_->requests().size();
    ++*state_.retry_presses;
    gate_->next_cycle();
    EXPECT_EQ(server_->requests().size(), requests + 1);
    gate_->next_cycle();
    EXPECT_EQ(server_->requests().size(), requests + 1) << "one try per press";
}

TEST_F(WatcherCycleTest, RacesReadBeforeTheBackendWasReachedTakeTheSeasonItAnswers) {
    // As at logon, before the network is up: no request gets a reply.
    write_file(log_dir_ / "race.log", race_entry("One", 20261214190001));
    tools::Fault unreachable;
    unreachable.drop_connection = true;
    server_->set_fault(unreachable);
    start();
    append_file(log_dir_ / "race.log", race_entry("Two", 20261214190002));
    gate_->next_cycle();
    server_->set_fault(std::nullopt);
    advance(6s);
    gate_->next_cycle();
    EXPECT_EQ(sink_->count("🏁 changement de saison: season-0 → S1"), 1u);
    const auto docs = server_->documents();
    ASSERT_EQ(docs.size(), 2u);
    for (const auto& doc : docs) EXPECT_EQ(doc.at("seasonId"), "S1");
}

// The stand-in answers 500 to every upload of one race, and takes the others.
tools::Fault poisoned(const std::string& course) {
    tools::Fault fault = tools::Fault::reply(
        500, R"({"message":"Server Error","code":500,"type":"general_unknown","version":"1.9.0"})");
    fault.method = "POST";
    fault.body_contains = "\"course\":\"" + course + "\"";
    return fault;
}

TEST_F(WatcherCycleTest, ARaceTheBackendNeverTakesHoldsBackNoOtherAndIsSetAsideAtItsLimit) {
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first in the log" : "in the middle");
        restart_process();
        sink_ = std::make_shared<zorvex::testing::RecordingSink>();
        seen_events_ = 0;
        server_ = std::make_unique<tools::StandinBackend>(
            tools::StandinOptions{.seasons = nlohmann::json::array({season("S1")})});
        cfg_ = zorvex::testing::standin_config(*server_, {}, log_dir_);
        server_->set_fault(poisoned("Poison"));
        const std::string bad = key_of("Poison", 20261214190000);
        std::vector<std::string> good = {key_of("One", 20261214190001),
                                         key_of("Two", 20261214190002)};
        write_file(log_dir_ / "race.log",
                   first
                       ? race_entry("Poison", 20261214190000) + race_entry("One", 20261214190001) +
                             race_entry("Two", 20261214190002)
                       : race_entry("One", 20261214190001) + race_entry("Poison", 20261214190000) +
                             race_entry("Two", 20261214190002));
        new_events();
        start();
        // Behind the failing race, the others wait one retry interval at most.
        advance(6s);
        gate_->next_cycle();
        EXPECT_THAT(posted_keys(), ElementsAreArray(good));

        // Each failure of the race followed by another race that goes through is its own; a new
        // race goes out at once, or after one interval of the line at most.
        long long end_time = 20261214190003;
        for (unsigned round = 1; round <= kSetAsideAfter; ++round) {
            advance(kOwnLongestRetry);
            gate_->next_cycle();  // the failing race is tried alone, and fails
            const std::string course = "Race" + std::to_string(round);
            append_file(log_dir_ / "race.log", race_entry(course, end_time));
            good.push_back(key_of(course, end_time++));
            gate_->next_cycle();
            ASSERT_THAT(posted_keys(), ElementsAreArray(good)) << "at once, in round " << round;
        }
        // Tried when found, after the first races went through, then alone at its own time; a
        // failure alone is its own only when another race went through since its last try.
        const auto uploads_of_bad = std::ranges::count_if(server_->requests(), [&](const auto& r) {
            return r.method == "POST" && r.body.find("Poison") != std::string::npos;
        });
        EXPECT_EQ(uploads_of_bad, static_cast<long>(kSetAsideAfter) + 2);
        // The player is told once that it waits, and once that it is set aside, with the
        // backend's message.
        const auto events = sink_->payloads();
        EXPECT_EQ(
            std::ranges::count_if(
                events, [&](const auto& e) { return e.starts_with("⏳ envoi différé " + bad); }),
            1);
        const auto refused = std::ranges::find_if(
            events, [](const auto& e) { return e.starts_with("❌ push error: "); });
        ASSERT_NE(refused, events.end());
        EXPECT_NE(refused->find("Server Error"), std::string::npos) << *refused;
        EXPECT_EQ(std::ranges::count_if(events, [](const auto& e) { return e.starts_with("❌"); }),
                  1);
        EXPECT_THAT(debug_log_messages(),
                    ::testing::Contains("  → set aside after 10 failed tries while other races "
                                        "went through: " +
                                        bad + " is offered again at the next start"));

        // Given back: the next start offers it again, and it holds back no new race there either.
        restart_process();
        append_file(log_dir_ / "race.log", race_entry("Late", end_time));
        good.push_back(key_of("Late", end_time));
        start();
        advance(6s);
        gate_->next_cycle();
        EXPECT_EQ(std::ranges::count(posted_keys(), good.back()), 1);
        EXPECT_TRUE(state_.sent_keys->contains(bad));
    }
}

TEST_F(WatcherCycleTest, DuringAnOutageOneTryAtATimeGoesOutWhateverWaits) {
    write_file(log_dir_ / "race.log", race_entry("Poison", 20261214190000) +
                                          race_entry("One", 20261214190001) +
                                          race_entry("Two", 20261214190002));
    server_->set_fault(poisoned("Poison"));
    start();
    server_->set_fault(fault_status(503));
    const auto before = server_->requests().size();
    for (int round = 0; round < 8; ++round) {
        advance(kLongestRetry);
        gate_->next_cycle();
    }
    // One request per round: no race is blamed while nothing goes through.
    EXPECT_EQ(server_->requests().size(), before + 8);
    EXPECT_EQ(sink_->count("❌ push error: "), 0u);
    // Back: the race tried longest ago goes first, so the failing one may take one more round.
    server_->set_fault(poisoned("Poison"));
    for (int round = 0; round < 2; ++round) {
        advance(kLongestRetry);
        gate_->next_cycle();
    }
    EXPECT_EQ(posted_keys().size(), 2u);
}

TEST_F(WatcherCycleTest, AReplyThatStoredNothingIsNotTakenAsSent) {
    // A proxy or a maintenance page answers 200 {}: the race waits, and goes once it can.
    write_file(log_dir_ / "race.log", kSample);
    tools::Fault proxy = tools::Fault::reply(200, "{}");
    proxy.method = "POST";
    server_->set_fault(proxy);
    start();
    const auto events = new_events();
    const std::string waiting =
        "⏳ envoi différé " + kSampleKey + ": the server answered HTTP 200 OK without storing it";
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [&](const std::string& e) { return e.starts_with(waiting); }),
              1);
    EXPECT_EQ(state_.sent_count->get(), 0u);
    EXPECT_TRUE(server_->documents().empty());
    server_->set_fault(std::nullopt);
    advance(6s);
    gate_->next_cycle();
    EXPECT_THAT(new_events(), ElementsAreArray<std::string>({"✅ sent " + kSampleKey}));
    EXPECT_EQ(server_->documents().size(), 1u);
    EXPECT_EQ(state_.sent_count->get(), 1u);
}

TEST_F(WatcherCycleTest, RacesWaitingWhenTheRunStopsAreOfferedAgainAtTheNextStart) {
    write_file(log_dir_ / "race.log", kSample);
    server_->set_fault(fault_status(502));
    start();
    stop();
    const auto lines = debug_log_messages();
    EXPECT_EQ(lines.back(), "1 races still wait for their upload: offered again at the next start");
    EXPECT_FALSE(state_.sent_keys->contains(kSampleKey));
    server_->set_fault(std::nullopt);
    start();
    EXPECT_THAT(posted_keys(), ElementsAreArray<std::string>({kSampleKey}));
}

TEST_F(WatcherCycleTest, ARestartUploadsAndShowsNothingForRacesTheBackendConfirmed) {
    journal_folder_ = tmp_ / "settings";
    std::filesystem::create_directories(journal_folder_);
    write_file(log_dir_ / "race.log", kSample + race_entry("One", 20261214190001));
    start();
    ASSERT_EQ(posted_keys().size(), 2u);
    restart_process();
    new_lines();
    new_events();
    const auto requests = server_->requests().size();

    start();
    EXPECT_EQ(server_->requests().size(), requests + 1);  // the season lookup alone
    const auto lines = new_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  → already in the backend: " + kSampleKey),
              1);
    for (const auto& event : new_events()) {
        EXPECT_FALSE(event.starts_with("✅") || event.starts_with("❌") || event.starts_with("⏳"))
            << event;
    }
    EXPECT_EQ(state_.sent_count->get(), 0u);
}

TEST_F(WatcherCycleTest, ARaceTheBackendHoldsAlreadyIsDeliveredOnceWithoutAnError) {
    // Stored by an earlier process whose record of it was lost: the backend answers that the
    // document exists.
    write_file(log_dir_ / "race.log", kSample);
    start();
    restart_process();
    new_lines();
    new_events();
    start();
    EXPECT_THAT(new_lines(), ::testing::Contains("  → already in the backend: " + kSampleKey));
    EXPECT_THAT(new_events(), ::testing::Contains("✅ sent " + kSampleKey));
    EXPECT_EQ(sink_->count("❌ push error: "), 0u);
    EXPECT_EQ(server_->documents().size(), 1u);
    EXPECT_EQ(state_.sent_count->get(), 1u);
}

TEST_F(WatcherCycleTest, ACopyThatLostTheOneWatcherLockStopsAndSaysWhy) {
    std::atomic<bool> held{true};
    keep_watching_ = [&held]() -> Status {
        if (held) return success();
        return Error{"watcher.lock was replaced; this copy stops watching"};
    };
    write_file(log_dir_ / "race.log", race_entry("One", 20261214190001));
    start();
    held = false;
    append_file(log_dir_ / "race.log", race_entry("Two", 20261214190002));
    gate_->open();
    runner_.join();
    EXPECT_EQ(sink_->payloads().back(),
              "⚡ Watcher: watcher.lock was replaced; this copy stops watching");
    EXPECT_FALSE(state_.running->get());
    EXPECT_THAT(posted_keys(), ElementsAreArray<std::string>({key_of("One", 20261214190001)}));
}

TEST_F(WatcherCycleTest, ARunStopsOnlyAtItsCheck) {
    start();
    state_.running->set(false);
    // Held in its pause, the run has not noticed yet; it ends at the next check.
    EXPECT_TRUE(runner_.joinable());
    gate_->open();
    runner_.join();
    EXPECT_EQ(gate_->cycles(), 1);
    EXPECT_EQ(sink_->payloads().back(), "scan: 0 entries in log dir");
}

TEST_F(WatcherCycleTest, TheSeasonIsRecheckedBeforeEveryThirtiethScan) {
    write_file(log_dir_ / "race.log", race_entry("One", 20261214190001));
    start();
    server_->set_seasons(nlohmann::json::array({season("S0", "archived"), season("S2")}));
    for (int cycle = 2; cycle <= 29; ++cycle) gate_->next_cycle();
    EXPECT_EQ(sink_->count("🏁 changement de saison: S1 → S2"), 0u);

    append_file(log_dir_ / "race.log", race_entry("Two", 20261214190002));
    gate_->next_cycle();  // scan 30
    EXPECT_EQ(sink_->count("🏁 changement de saison: S1 → S2"), 1u);
    const auto lines = debug_log_messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "season switch: S1 -> S2"), lines.end());

    // The backend becomes unreachable: the fallback counts as a switch, and back again.
    server_->set_fault(fault_status(503));
    for (int cycle = 31; cycle <= 60; ++cycle) gate_->next_cycle();
    EXPECT_EQ(sink_->count("🏁 changement de saison: S2 → season-0"), 1u);
    server_->set_fault(std::nullopt);
    for (int cycle = 61; cycle <= 90; ++cycle) gate_->next_cycle();
    EXPECT_EQ(sink_->count("🏁 changement de saison: season-0 → S2"), 1u);

    const auto docs = server_->documents();
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0].at("seasonId"), "S1");
    EXPECT_EQ(docs[1].at("seasonId"), "S2");
}

TEST_F(WatcherCycleTest, AnUnreadableLogFolderIsReportedEveryCycle) {
    cfg_.ryujinx_log_dir = (tmp_ / "missing").string();
    start();
    gate_->next_cycle();
    const std::string text = "❌ cannot read log dir: No such file or directory";
    EXPECT_THAT(new_events(), ElementsAreArray<std::string>({"🏁 saison active: S1", text, text}));

    // Once it exists, the first-pass lines do not come back in the same run.
    std::filesystem::create_directory(tmp_ / "missing");
    write_file(tmp_ / "missing/race.log", race_entry("One", 20261214190001));
    gate_->next_cycle();
    EXPECT_THAT(new_events(),
                ElementsAreArray<std::string>({"✅ sent " + key_of("One", 20261214190001)}));
}

// Two names made of different bytes that are not valid text both read as "\uFFFD.log"; each
// file must still be followed on its own.
TEST_F(WatcherCycleTest, NamesThatAreNotTextStayApart) {
    if (std::filesystem::path::preferred_separator != '/') {
        GTEST_SKIP() << "names are UTF-16 here: no bytes can be invalid";
    }
    write_file(log_dir_ / "\xff.log", race_entry("Moon Road", 20261214193000));
    write_file(log_dir_ / "\xfe.log", race_entry("Star Cup", 20261214194000));
    start();
    EXPECT_THAT(posted_keys(), ::testing::UnorderedElementsAre(key_of("Moon Road", 20261214193000),
                                                               key_of("Star Cup", 20261214194000)));
}

// A growth is read on its own, so the memory that the first whole read took is not kept for it;
// a quiet cycle keeps none.
TEST_F(WatcherCycleTest, TheReadBufferOfAWholeReadIsGivenBack) {
    std::string big = race_entry("Moon Road", 20261214193000);
    big.append(8u << 20, ' ');
    write_file(log_dir_ / "big.log", big);
    start();
    append_file(log_dir_ / "big.log", race_entry("Star Cup", 20261214194000));
    gate_->next_cycle();
    gate_->next_cycle();
    EXPECT_THAT(posted_keys(), ElementsAreArray({key_of("Moon Road", 20261214193000),
                                                 key_of("Star Cup", 20261214194000)}));
    std::lock_guard lock(scans_mutex_);
    ASSERT_GE(scans_.size(), 3u);
    EXPECT_TRUE(scans_[0].read_any);
    EXPECT_LT(scans_[0].buffer_capacity, 64u) << "the whole read's buffer must be given back";
    EXPECT_TRUE(scans_[1].read_any);
    EXPECT_LT(scans_[1].buffer_capacity, 1u << 20) << "a growth needs little memory";
    EXPECT_FALSE(scans_[2].read_any);
    EXPECT_LT(scans_[2].buffer_capacity, 64u) << "a quiet cycle must free the memory";
}

TEST_F(WatcherCycleTest, AFileTooLargeToReadIsSkippedAndTheRunGoesOn) {
    // Sparse: it takes no room on disk, but reading it would take more memory than allowed.
    { std::ofstream create(log_dir_ / "huge.log"); }
    std::filesystem::resize_file(log_dir_ / "huge.log", kMaxLogBytes + 1);
    write_file(log_dir_ / "race.log", race_entry("Moon Road", 20261214193000));
    start();
    EXPECT_THAT(posted_keys(), ElementsAreArray({key_of("Moon Road", 20261214193000)}));
    // Said once, not at every scan.
    const std::string line = "⚠ skipped huge.log: too large to read";
    const std::string event = "⚠ fichier ignoré: huge.log (too large to read)";
    auto lines = new_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
    EXPECT_EQ(sink_->count(event), 1u);
    append_file(log_dir_ / "race.log", race_entry("Star Cup", 20261214194000));
    gate_->next_cycle();
    gate_->next_cycle();
    EXPECT_EQ(posted_keys().size(), 2u) << "the run goes on";
    lines = new_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 0);
    EXPECT_EQ(sink_->count(event), 1u);
}

// Only the size of a file that was read is recorded: a log that could not be read when it last
// grew is read at the next scan, not only once it grows past that size.
TEST_F(WatcherCycleTest, ALogThatCouldNotBeReadIsTriedAgainAtTheNextScan) {
    const auto log = log_dir_ / "race.log";
    { std::ofstream create(log); }
    std::filesystem::resize_file(log, kMaxLogBytes + 1);  // unreadable for now
    start();
    EXPECT_TRUE(posted_keys().empty());
    write_file(log, race_entry("Moon Road", 20261214193000));  // now readable, and smaller
    gate_->next_cycle();
    EXPECT_THAT(posted_keys(), ElementsAreArray({key_of("Moon Road", 20261214193000)}));
}

// A log whose size cannot be had says so once, rather than counting as empty.
TEST_F(WatcherCycleTest, ASizeThatCannotBeHadIsSaidOnce) {
    if (std::filesystem::path::preferred_separator != '/') GTEST_SKIP() << "needs a symbolic link";
    std::filesystem::create_symlink(tmp_ / "nowhere", log_dir_ / "gone.log");
    start();
    gate_->next_cycle();
    const auto lines = new_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "⚠ skipped gone.log: cannot get its size: No such file or directory"),
              1);
    EXPECT_EQ(
        sink_->count("⚠ fichier ignoré: gone.log (cannot get its size: No such file or directory)"),
        1u);
}

// The watcher as it was when every growth was read from the first byte: the reference that the
// reading of growths alone must match, line for line. A log is read whole when it is new, when
// its size changed, or when it is another file or other bytes now; its last entry waits until it
// is complete. Races met again are counted per file.
class ReadEverythingOracle {
  public:
    explicit ReadEverythingOracle(config::WatchConfig cfg) : cfg_(std::move(cfg)) {}

    // One scan; returns what it logged and emitted. Uploads always succeed.
    std::pair<std::vector<std::string>, std::vector<std::string>> scan() {
        std::vector<std::string> lines, events;
        auto both = [&](const std::string& text) {
            lines.push_back(text);
            events.push_back(text);
        };
        std::vector<std::filesystem::directory_entry> entries;
        for (const auto& e : std::filesystem::directory_iterator(cfg_.ryujinx_log_dir)) {
            entries.push_back(e);
        }
        if (first_pass_) both("scan: " + std::to_string(entries.size()) + " entries in log dir");
        std::set<std::string> listed;
        for (const auto& entry : entries) {
            const auto name = entry.path().filename().string();
            if (name.size() < 5 || name.substr(name.size() - 4) != ".log") continue;
            if (!std::filesystem::is_regular_file(entry.path())) continue;
            listed.insert(entry.path().string());
            std::string raw = read_file(entry.path());
            if (raw.empty()) {
                files_.erase(entry.path().string());
                continue;
            }
            platform::ReadBuffer buffer;
            const auto identity =
                platform::read_file_slice(entry.path(), 0, raw.size(), buffer, raw.size())
                    ->identity;
            if (const auto known = files_.find(entry.path().string()); known != files_.end()) {
                if (known->second.bytes == raw && known->second.identity == identity) {
                    continue;
                }
            }
            raw.resize(raw.size() - platform::incomplete_utf8_tail(raw));
            const std::string text = platform::to_utf8_lossy(raw);
            const auto reports = split_play_reports(text);
            if (first_pass_ && !reports.empty()) {
                both("file " + name + " → " + std::to_string(reports.size()) + " PlayReports");
            }
            const bool last_waits = !reports.empty() && !entry_is_complete(reports.back());
            files_[entry.path().string()] = {read_file(entry.path()), identity, last_waits};
            std::size_t known = 0;
            for (std::size_t i = 0; i < reports.size(); ++i) {
                if (i + 1 == reports.size() && last_waits) break;
                const auto s = summarize_entry(reports[i]);
                const std::string d =
                    "mode=" + s.mode + " course=" + s.course + " finish=" + s.finish_reason +
                    " rank=" + std::to_string(s.rank) + " endTime=" + std::to_string(s.end_time);
                if (first_pass_) lines.push_back("  report #" + std::to_string(i) + ": " + d);
                const auto race = parse_race_report(reports[i], cfg_, "S1");
                if (!race) {
                    if (first_pass_ && i < kFilteredNoticeLimit) {
                        lines.push_back("  → filtered: " + d);
                        events.push_back("⚠ report #" + std::to_string(i) + " filtered: " + d);
                    }
                    continue;
                }
                if (!sent_.insert(race->raceKey).second) {
                    ++known;
                    continue;
                }
                lines.push_back("  → pushing: " + race->raceKey);
                lines.push_back("  → ✅ sent!");
                events.push_back("✅ sent " + race->raceKey);
                uploads_.push_back(*race);
            }
            if (known != 0) lines.push_back("  → " + std::to_string(known) + " already sent");
        }
        std::erase_if(files_, [&](const auto& file) { return !listed.contains(file.first); });
        first_pass_ = false;
        return {lines, events};
    }

    const std::vector<RaceReport>& uploads() const { return uploads_; }

  private:
    struct File {
        std::string bytes;
        platform::FileIdentity identity;
        bool pending = false;
    };
    config::WatchConfig cfg_;
    std::map<std::string, File> files_;
    std::set<std::string> sent_;
    std::vector<RaceReport> uploads_;
    bool first_pass_ = true;
};

// Every way a log changes between two scans, each step checked against a read from the first
// byte: the lines (without their time), the events and the uploads must be the same.
TEST_F(WatcherCycleTest, ReadingOnlyTheGrowthGivesWhatAWholeReadGives) {
    const auto a = log_dir_ / "a.log";
    const auto b = log_dir_ / "b.log";
    std::string noise;
    for (int i = 0; i < 200; ++i) noise += kNoiseLine;  // more than the blocks that are checked
    write_file(a, kSample + noise + full_race("One", 20261214190001) + noise);
    // Entries whose first lines lie well before the part of the file that a growth reads.
    write_file(
        b, noise + "PlayReport log:\r\n \"Mode\": \"Offline\", \"Course\": \"Crlf\",\r\n" + noise);
    std::string padded = full_race("Three", 20261214190004);
    padded.insert(padded.find("    \"Mode\""), noise);
    const std::size_t in_course = padded.find("Three") + 2;
    std::string rankless = full_race("Five", 20261214190006);
    rankless.replace(rankless.find("\"Rank\": 3"), 9, "\"Lap\": 3");
    rankless += noise;

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    auto rewrite = [](const std::filesystem::path& p, std::size_t at, const std::string& text) {
        // In place: the same file, some of its bytes replaced.
        std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    };
    const std::vector<Step> steps = {
        {"nothing new", [] {}},
        {"one line of noise", [&] { append_file(a, kNoiseLine); }},
        {"a new race", [&] { append_file(a, full_race("Two", 20261214190002)); }},
        {"the CRLF entry gains other fields",
         [&] { append_file(b, " \"FinishReason\": \"Finish\",\r\n \"Rank\": 1,\r\n"); }},
        {"...and its end time, cut in its digits",
         [&] { append_file(b, " \"EndTime\": 2026121"); }},
        {"...whose digits go on", [&] { append_file(b, "4190003,\r\n"); }},
        {"...and more lines", [&] { append_file(b, noise); }},
        {"an entry cut inside a text value", [&] { append_file(a, padded.substr(0, in_course)); }},
        {"...completed", [&] { append_file(a, padded.substr(in_course) + noise); }},
        {"a marker cut in two", [&] { append_file(a, "00:00:41.000 |I| PlayRep"); }},
        {"...and its other half",
         [&] { append_file(a, "ort log:" + full_race("Four", 20261214190005)); }},
        {"an entry that lacks its rank", [&] { append_file(a, rankless); }},
        {"...finds a name at the end", [&] { append_file(a, "    \"Rank\"  "); }},
        {"...then its value", [&] { append_file(a, " : 6,\n" + noise); }},
        {"a race rewritten in place in the first block, then grown",
         [&] {
             rewrite(a, read_file(a).find("Sunset Harbor"), "Sunset Harbxr");
             append_file(a, kNoiseLine);
         }},
        {"two races near the end",
         [&] {
             append_file(a, full_race("Eight", 20261214190010) + full_race("Nine", 20261214190011));
         }},
        {"a race in the last block rewritten in place, then grown",
         [&] {
             rewrite(a, read_file(a).rfind("Eight"), "Eigxt");
             append_file(a, kNoiseLine);
         }},
        {"rewritten whole with a new session, larger",
         [&] {
             write_file(a, read_file(a) + "x");
             write_file(a, full_race("New", 20261214200001) +
                               std::string(read_file(a).size(), ' ') +
                               full_race("New two", 20261214200002));
         }},
        {"shrunk", [&] { write_file(a, full_race("Small", 20261214210001)); }},
        {"grown back past its old size",
         [&] {
             std::string text = full_race("Small", 20261214210001);
             while (text.size() <= std::filesystem::file_size(log_dir_ / "b.log") + 100000)
                 text += noise;
             write_file(a, text + full_race("Big", 20261214210002));
         }},
        {"deleted and made again, larger",
         [&] {
             const std::string old = read_file(b);
             std::filesystem::remove(b);
             write_file(b, old + full_race("Again", 20261214220001));
         }},
        {"rotated: renamed away and started afresh",
         [&] {
             std::filesystem::rename(b, log_dir_ / "b.log.1");
             write_file(b, full_race("Fresh", 20261214230001) + noise + noise + noise);
         }},
        {"an invalid byte in the growth",
         [&] { append_file(b, "bad \xff byte\n" + full_race("Late\xfe", 20261214230002)); }},
        {"a character cut at the end",
         [&] { append_file(b, full_race("Caf\xc3\xa9", 20261214230004).substr(0, 151)); }},
        {"...completed",
         [&] { append_file(b, full_race("Caf\xc3\xa9", 20261214230004).substr(151)); }},
        {"...and more after it", [&] { append_file(b, full_race("Later", 20261214230003)); }},
        {"a new file", [&] { write_file(log_dir_ / "c.log", full_race("Three", 20261214190004)); }},
    };

    ReadEverythingOracle oracle(cfg_);
    start();
    auto [first_lines, first_events] = oracle.scan();
    first_lines.insert(first_lines.begin(), {"backend API: TablesDB rows",
                                             "season from Appwrite: S1", "active season: S1"});
    first_events.insert(first_events.begin(), "🏁 saison active: S1");
    EXPECT_EQ(new_lines(), first_lines) << "first pass";
    EXPECT_EQ(new_events(), first_events) << "first pass";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const auto [lines, events] = oracle.scan();
        gate_->next_cycle();
        EXPECT_EQ(new_lines(), lines);
        EXPECT_EQ(new_events(), events);
        std::vector<std::string> expected;
        for (const auto& race : oracle.uploads()) expected.push_back(race.raceKey);
        EXPECT_EQ(posted_keys(), expected);
    }
    // The documents too, apart from the moment they were made.
    const auto docs = server_->documents();
    ASSERT_EQ(docs.size(), oracle.uploads().size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const auto& race = oracle.uploads()[i];
        EXPECT_EQ(docs[i].at("course"), race.course);
        EXPECT_EQ(docs[i].at("rank"), race.rank);
        EXPECT_EQ(docs[i].at("raceNo"), race.raceNo);
        EXPECT_EQ(docs[i].at("raceTimeMs"), race.raceTimeMs);
        EXPECT_EQ(docs[i].at("rule"), race.rule);
    }
}

// A change in the middle of a log, its size and its first and last blocks as they were: the new
// time of writing is enough to read it whole again, so its race is not left until a restart.
TEST_F(WatcherCycleTest, AChangeInTheMiddleAtTheSameSizeIsReadAtTheNextScan) {
    const auto log = log_dir_ / "race.log";
    std::string noise;
    while (noise.size() < 3 * kCheckBlockForTests) noise += kNoiseLine;
    const std::string middle = full_race("Middle", 20261214190002);
    write_file(
        log, full_race("First", 20261214190001) + noise + std::string(middle.size(), ' ') + noise);
    start();
    EXPECT_EQ(posted_keys().size(), 1u);
    const auto written = std::filesystem::last_write_time(log);
    {
        std::fstream out(log, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(
            static_cast<std::streamoff>(full_race("First", 20261214190001).size() + noise.size()));
        out.write(middle.data(), static_cast<std::streamsize>(middle.size()));
    }
    // However coarse the clock of the file system, the time of writing differs.
    std::filesystem::last_write_time(log, written + 1s);
    gate_->next_cycle();
    EXPECT_THAT(posted_keys(), ElementsAreArray({key_of("First", 20261214190001),
                                                 key_of("Middle", 20261214190002)}));
    EXPECT_EQ(new_lines().back(), "  → 1 already sent");
}

// A log larger than the window a whole read takes at a time: entries and a marker cut by the
// windows' ends, an entry longer than a window, and the lines and uploads of one whole read.
TEST_F(WatcherCycleTest, ALogReadInWindowsGivesWhatAWholeReadGives) {
    const std::string marker = "PlayReport log:";
    std::string text;
    long long end_time = 20261214190000;
    auto pad_to = [&](std::uint64_t size) {
        while (text.size() + kNoiseLine.size() <= size) text += kNoiseLine;
        text.append(static_cast<std::size_t>(size - text.size()), ' ');
    };
    for (int i = 0; i < 3; ++i) text += full_race("Early " + std::to_string(i), ++end_time);
    // A marker across the first window's end.
    pad_to(kReadWindow - 7);
    text += "\n" + full_race("Across", ++end_time);
    // An entry longer than a window: its fields, then lines that are not log lines.
    text += full_race("Long", ++end_time);
    while (text.size() < 2 * kReadWindow + 100) text += "  more of the long entry\n";
    pad_to(3 * kReadWindow - 100);
    text += full_race("Last", ++end_time).substr(0, 150);  // still being written
    write_file(log_dir_ / "big.log", text);

    ReadEverythingOracle oracle(cfg_);
    start();
    auto [lines, events] = oracle.scan();
    lines.insert(lines.begin(),
                 {"backend API: TablesDB rows", "season from Appwrite: S1", "active season: S1"});
    events.insert(events.begin(), "🏁 saison active: S1");
    EXPECT_EQ(new_lines(), lines);
    EXPECT_EQ(new_events(), events);
    EXPECT_EQ(posted_keys().size(), 5u);
    append_file(log_dir_ / "big.log", full_race("Last", end_time).substr(150));
    const auto [grown_lines, grown_events] = oracle.scan();
    gate_->next_cycle();
    EXPECT_EQ(new_lines(), grown_lines);
    EXPECT_EQ(posted_keys().size(), 6u);
}

#ifdef _WIN32
// Another program may hold a log for a moment without letting anyone read it. The race in it is
// read at the next scan once the file is free, not left for a growth that may never come.
TEST_F(WatcherCycleTest, ALogHeldWithoutReadSharingIsReadOnceReleased) {
    const auto log = log_dir_ / "race.log";
    write_file(log, race_entry("Moon Road", 20261214193000));
    const HANDLE held = ::CreateFileW(log.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    start();
    gate_->next_cycle();
    EXPECT_TRUE(posted_keys().empty());
    ::CloseHandle(held);
    gate_->next_cycle();
    EXPECT_THAT(posted_keys(), ElementsAreArray({key_of("Moon Road", 20261214193000)}));
    // Said once while it lasted, not at every scan.
    std::size_t skipped = 0;
    for (const auto& event : sink_->payloads())
        skipped += event.rfind("⚠ fichier ignoré: race.log", 0) == 0;
    EXPECT_EQ(skipped, 1u);
}
#endif

}  // namespace
}  // namespace zorvex::watcher
