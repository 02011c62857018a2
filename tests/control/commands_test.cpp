// The watcher commands with real runs against the stand-in backend.

#include "zorvex/control/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "recording_sink.hpp"
#include "standin.hpp"
#include "standin_config.hpp"
#include "test_support.hpp"

namespace zorvex::control {
namespace {

using namespace std::chrono_literals;
using zorvex::testing::write_file;

// n goes into both the course and the end time, so entries with different n describe different
// races: n = 3 gives Course 3 and an EndTime of 20261214190003. The LL suffix gives the sum a type
// of at least 64 bits, as the number is too large for 32.
std::string race_entry(int n) {
    return "PlayReport log:\n Report: {\n    \"Mode\": \"Local\",\n    \"Course\": \"Course " +
           std::to_string(n) +
           "\",\n    \"Rank\": 1,\n    \"FinishReason\": \"Finish\",\n"
           "    \"EndTime\": " +
           std::to_string(20261214190000LL + n) + "\n}\n";
}

class CommandsTest : public ::testing::Test {
  protected:
    CommandsTest() {
        std::filesystem::create_directories(tmp_ / "logs");
        tools::StandinOptions options;
        options.seasons = nlohmann::json::array({{{"seasonId", "S1"}, {"status", "active"}}});
        server_ = std::make_unique<tools::StandinBackend>(options);
        cfg_ = zorvex::testing::standin_config(*server_, options, tmp_ / "logs");
    }

    // The hook and the loader hold a pointer to this fixture, so the runs have to end before its
    // members go. commands_ is empty when a test never asked for it.
    ~CommandsTest() override {
        if (commands_) {
            commands_->stop_watcher();
            EXPECT_TRUE(commands_->wait_idle(60s));
        }
    }

    // Commands whose settings come from `cfg_` (or the error `load_error_`), with fast cycles.
    WatcherCommands& commands() {
        // Built on first use and then kept, so the sent count and the state carry over from one
        // start to the next within a test. The check takes no lock, so the first call has to come
        // from one thread.
        if (!commands_) {
            watcher::WatcherHooks hooks;
            hooks.pause = [](std::chrono::milliseconds) { std::this_thread::sleep_for(5ms); };
            hooks.emulator = [this] { return emulator_; };
            commands_ = std::make_unique<WatcherCommands>(
                state_, sink_,
                [this]() -> Result<config::WatchConfig> {
                    ++loads_;
                    std::lock_guard lock(mutex_);
                    if (!load_error_.empty()) return Error{load_error_};
                    return cfg_;
                },
                hooks);
        }
        return *commands_;
    }

    // Turns the callback into a return value by blocking until it comes. It has to come exactly
    // once: without it get() waits forever, and a second set_value would throw. Because of that
    // wait the promise can live on the stack.
    Status start() {
        std::promise<Status> done;
        commands().start_watcher([&done](Status s) { done.set_value(std::move(s)); });
        return done.get_future().get();
    }

    // Waits until `count` races are sent or a minute has passed; the checks after it tell which.
    void wait_for_sent(std::uint32_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (commands().get_sent_count() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    }

    zorvex::testing::TempDir tmp_;
    zorvex::testing::WorkingDir cwd_{tmp_.path()};
    std::unique_ptr<tools::StandinBackend> server_;
    config::WatchConfig cfg_;
    std::mutex mutex_;
    std::string load_error_;
    std::atomic<int> loads_{0};
    std::shared_ptr<RuntimeState> state_ = std::make_shared<RuntimeState>();
    std::shared_ptr<zorvex::testing::RecordingSink> sink_ =
        std::make_shared<zorvex::testing::RecordingSink>();
    std::unique_ptr<WatcherCommands> commands_;
    config::EmulatorEnvironment emulator_;  // a machine with no emulator unless a test says so
};

TEST_F(CommandsTest, FreshStateIsStoppedWithNothingSent) {
    EXPECT_EQ(commands().watcher_status(), "stopped");
    EXPECT_EQ(commands().get_sent_count(), 0u);
    EXPECT_EQ(state_->sent_keys->size(), 0u);
}

TEST_F(CommandsTest, StartAnnouncesTheSettingsBeforeTheRunsFirstEvent) {
    ASSERT_TRUE(start());
    EXPECT_EQ(commands().watcher_status(), "running");
    commands().stop_watcher();
    EXPECT_EQ(commands().watcher_status(), "stopped");
    // Lets the stopped run end first, so the event list is settled when its first two entries are
    // read.
    ASSERT_TRUE(commands().wait_idle(30s));

    const std::string loaded = "cfg loaded — log_dir: " + cfg_.ryujinx_log_dir;
    const auto events = sink_->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], (zorvex::testing::Event{"watcher-event", loaded}));
    EXPECT_EQ(events[1], (zorvex::testing::Event{"watcher-event", "🏁 saison active: S1"}));
    const auto lines = zorvex::testing::debug_log_messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), loaded), lines.end());
}

// Settings that name no log folder read the emulator's own, found at the start and said so.
TEST_F(CommandsTest, AnEmptyLogFolderIsTheEmulatorsOwnFoundAtTheStart) {
    cfg_.ryujinx_log_dir.clear();
    emulator_.app_data = tmp_ / "config";
    emulator_.home = tmp_ / "home";
    const auto native = tmp_ / "config/Ryujinx/Logs";
    const auto flatpak = tmp_ / "home/.var/app/org.ryujinx.Ryujinx/config/Ryujinx/Logs";

    // Neither folder exists yet, so the start is refused and names both in the order searched: the
    // one under app_data, then the Flatpak's under home.
    const Status refused = start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "ryujinx_log_dir is empty and no emulator log folder was found (searched: " +
                  native.string() + ", " + flatpak.string() + ")");
    EXPECT_EQ(commands().watcher_status(), "stopped");

    // The new log brings the Flatpak folder into being. The next start searches again, so the same
    // command object now succeeds.
    write_file(flatpak / "Ryujinx_1.log", race_entry(1));
    ASSERT_TRUE(start());
    wait_for_sent(1);
    EXPECT_EQ(commands().get_sent_count(), 1u);
    const std::string loaded = "cfg loaded — log_dir: " + flatpak.string() + " (found)";
    EXPECT_EQ(sink_->count(loaded), 1u);
    const auto lines = zorvex::testing::debug_log_messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), loaded), lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "log folder: " + flatpak.string() + " (found), the Flatpak's configuration"),
        lines.end());
}

TEST_F(CommandsTest, StartWhileRunningSucceedsWithoutASecondRun) {
    ASSERT_TRUE(start());
    const auto events_before = sink_->events().size();
    ASSERT_TRUE(start());
    // A single load shows that the second start was answered without reading the settings again.
    // The event count below is only a lower bound, since the first run goes on in the background
    // and may add events between the two readings.
    EXPECT_EQ(loads_.load(), 1);
    EXPECT_EQ(sink_->count("cfg loaded — log_dir: " + cfg_.ryujinx_log_dir), 1u);
    EXPECT_GE(sink_->events().size(), events_before);
}

TEST_F(CommandsTest, AFailedLoadGivesTheLoaderTextAndLeavesTheWatcherStopped) {
    load_error_ = "watcher.config.json not found. Searched: a, b";
    const Status failed = start();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), load_error_);
    EXPECT_EQ(commands().watcher_status(), "stopped");
    EXPECT_TRUE(sink_->events().empty());

    // Once the settings are mended, the next start succeeds.
    load_error_.clear();
    EXPECT_TRUE(start());
    EXPECT_EQ(commands().watcher_status(), "running");
}

// The page sees these answers as JSON, encoded by the shell's bridge (see shell_core_test).
TEST_F(CommandsTest, TheFourCommandsAnswer) {
    EXPECT_EQ(commands().watcher_status(), "stopped");
    EXPECT_EQ(commands().get_sent_count(), 0u);
    EXPECT_TRUE(start());
    EXPECT_EQ(commands().watcher_status(), "running");
    commands().stop_watcher();
    EXPECT_EQ(commands().watcher_status(), "stopped");

    load_error_ = "bad watcher.config.json at x: y";
    ASSERT_TRUE(commands().wait_idle(30s));
    const Status failed = start();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), load_error_);
}

TEST_F(CommandsTest, ConcurrentStartsGiveOneRun) {
    // Creates the command object before the threads exist, because commands() builds it on first
    // use without a lock.
    auto& shared = commands();
    std::vector<std::thread> callers;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            std::promise<Status> done;
            shared.start_watcher([&done](Status s) { done.set_value(std::move(s)); });
            if (done.get_future().get()) ++succeeded;
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(succeeded.load(), 8);
    EXPECT_EQ(loads_.load(), 1);
    EXPECT_EQ(sink_->count("cfg loaded — log_dir: " + cfg_.ryujinx_log_dir), 1u);
}

TEST_F(CommandsTest, StopAndStartRacesNeverUploadAKeyTwice) {
    constexpr int kRaces = 12;
    for (int i = 0; i < kRaces; ++i) {
        write_file(tmp_ / "logs" / ("race" + std::to_string(i) + ".log"), race_entry(i));
    }
    // A fixed seed repeats the same pauses of 0 to 7 ms, though the threads' own timing still
    // varies. The tight spot is the stop followed by a start with no pause, where a new run begins
    // while the old one may still be uploading.
    std::mt19937 rng(7);
    for (int round = 0; round < 15; ++round) {
        commands().start_watcher(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 8));
        commands().stop_watcher();
        commands().start_watcher(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 8));
        commands().stop_watcher();
    }
    ASSERT_TRUE(start());
    // Every race is found by some run; give the last run time to finish its scans (generously:
    // under a sanitizer or an emulator on a loaded machine, twelve uploads take seconds).
    wait_for_sent(kRaces);
    commands().stop_watcher();
    ASSERT_TRUE(commands().wait_idle(60s));

    // A multiset keeps repeats: one key posted twice would give 13 entries here against 12 in the
    // set built from it. The requests are read only after wait_idle, when no run can add another.
    std::multiset<std::string> posted;
    for (const auto& request : server_->requests()) {
        if (request.method == "POST") {
            posted.insert(nlohmann::json::parse(request.body).at("data").at("raceKey"));
        }
    }
    EXPECT_EQ(posted.size(), static_cast<std::size_t>(kRaces));
    EXPECT_EQ(std::set<std::string>(posted.begin(), posted.end()).size(), posted.size());
    EXPECT_EQ(commands().get_sent_count(), static_cast<std::uint32_t>(kRaces));
}

// Gives the process's peak resident memory from the VmHWM line, or -1 where there is no such file
// or line. substr(6) drops the label, and stol skips the blanks and stops before the unit, so
// "VmHWM:   2048 kB" gives 2048. The peak does not fall when memory is freed, so the caller
// compares two readings.
long peak_resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Quick stop and start pairs must not leave several runs reading a large log at once: a stopped
// run stops reading and frees its buffer, and one run scans at a time, so the peak stays about
// one file's size whatever is clicked.
TEST_F(CommandsTest, StopAndStartPairsHoldOneFileBufferAtMost) {
    if (peak_resident_kib() < 0) GTEST_SKIP() << "needs /proc/self/status";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory (AddressSanitizer's quarantine, ThreadSanitizer's "
                    "shadow) makes the peak say nothing about how many buffers were held at once";
#endif
    // 96 MiB is 98,304 lines of 1023 letters and a line feed, with the one race entry after them.
    // The block around the writing closes the file, and so flushes it, before a run opens it.
    constexpr std::size_t kLog = 96u << 20;
    {
        std::ofstream out(tmp_ / "logs" / "big.log", std::ios::binary);
        const std::string line(1023, 'x');
        for (std::size_t n = 0; n < kLog; n += 1024) out << line << '\n';
        out << race_entry(1);
    }
    const long before = peak_resident_kib();
    for (int pair = 0; pair < 8; ++pair) {
        commands().start_watcher(nullptr);
        std::this_thread::sleep_for(20ms);
        commands().stop_watcher();
    }
    ASSERT_TRUE(start());
    wait_for_sent(1);
    commands().stop_watcher();
    ASSERT_TRUE(commands().wait_idle(60s));
    EXPECT_EQ(commands().get_sent_count(), 1u);
    const long grown_kib = peak_resident_kib() - before;
    // 98,304 * 3 / 2 is 147,456 KiB: one buffer of the log fits below that with room to spare, two
    // at 196,608 KiB do not.
    EXPECT_LT(grown_kib, static_cast<long>(kLog / 1024 * 3 / 2))
        << "several runs held the log's buffer at once";
}

// Ending the program must not wait for a backend that has stopped answering: the upload in
// flight is abandoned (the next start uploads it again) and every thread is joined.
TEST_F(CommandsTest, ShutdownAbandonsAStalledUploadAndJoinsAtOnce) {
    // Polls the log until a message begins with the given text, looking at least once and for up
    // to about a minute. rfind with position 0 is a prefix test.
    const auto logged = [](std::string_view start) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        do {
            for (const auto& m : zorvex::testing::debug_log_messages()) {
                if (m.rfind(start, 0) == 0) return true;
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    };
    ASSERT_TRUE(start());
    ASSERT_TRUE(logged("scan: 0 entries"));
    // Set only after the first empty scan, so the run has started up normally before the server
    // turns slow and the delay meets the upload.
    server_->set_fault(tools::Fault::slow(60s));
    write_file(tmp_ / "logs" / "race.log", race_entry(1));
    ASSERT_TRUE(logged("  → pushing: "));

    const auto before = std::chrono::steady_clock::now();
    commands().shutdown();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 10s) << "waited for the stalled server instead of abandoning the upload";
    // A wait of zero only asks whether everything has already ended, so shutdown itself must have
    // joined the threads.
    EXPECT_TRUE(commands().wait_idle(0s)) << "a thread outlived the shutdown";
    EXPECT_EQ(commands().watcher_status(), "stopped");
    EXPECT_EQ(commands().get_sent_count(), 0u);
    for (const auto& m : zorvex::testing::debug_log_messages()) {
        EXPECT_EQ(m.find("push error"), std::string::npos) << "an abandoned upload is no failure";
    }
    // Nothing starts any more once the program is ending.
    ASSERT_TRUE(start());
    EXPECT_EQ(commands().watcher_status(), "stopped");
}

}  // namespace
}  // namespace zorvex::control
