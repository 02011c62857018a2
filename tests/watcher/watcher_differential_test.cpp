// The watcher against an independent reading of every log file that ever existed. A driver with
// a fixed seed plays an emulator and an unlucky user on a real log folder: whole and split
// writes, rotations, replacements, truncations and deletions, one watcher cycle after each step.
// Every race that stood complete in some file must go out exactly once, no other race may go
// out, and no value of a document may differ from the one in the complete entry.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pcre2_oracle.hpp"
#include "race_document_json.hpp"
#include "recording_sink.hpp"
#include "standin.hpp"
#include "standin_config.hpp"
#include "test_support.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/race_document.hpp"
#include "zorvex/watcher/watcher.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvex::testing::append_file;
using zorvex::testing::write_file;

// Holds the run in each pause until the driver lets it scan once more.
class StepGate {
  public:
    void pause() {
        std::unique_lock lock(mutex_);
        ++paused_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_ || released_ >= paused_; });
    }
    bool wait_cycles(int cycles) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return paused_ >= cycles; });
    }
    bool next_cycle() {
        int target;
        {
            std::lock_guard lock(mutex_);
            released_ = paused_;
            target = paused_ + 1;
            changed_.notify_all();
        }
        return wait_cycles(target);
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int paused_ = 0;
    int released_ = 0;
    bool open_ = false;
};

const char* const kCourses[] = {"Rainbow Road", "Moon Road",      "Caf\xC3\xA9 Circuit",
                                "Star Cup",     "Neon Boulevard", "Sunset Harbor"};
const std::string kNoise =
    "00:00:40.243 |S| HLE.OsThread.43 ServiceAm ISelfController Stubbed. \"Lap\": 1\n";

class LogDriver {
  public:
    explicit LogDriver(fs::path dir, fs::path scratch, unsigned seed)
        : dir_(std::move(dir)), scratch_(std::move(scratch)), rng_(seed) {}

    // One step: what has come due of earlier split writes, then one action.
    void step() {
        ++step_;
        std::set<std::string> finished;
        for (auto& [name, file] : files_) {
            if (!file.rest.empty() && file.due <= step_) {
                finish_split(name);
                finished.insert(name);
            }
        }
        const std::string name = "emu" + std::to_string(pick(3)) + ".log";
        const unsigned roll = pick(100);
        auto& file = files_[name];
        if (finished.contains(name)) {
            // A race just completed is scanned before anything else happens to its file.
        } else if (!file.rest.empty()) {
            finish_split(name);  // the writer goes on where it was
        } else if (roll < 30) {
            write(name, file.bytes + races(1 + pick(2)));
        } else if (roll < 55) {
            // A write that reaches the disk in two pieces, the second up to three scans later.
            const std::string text = races(1);
            std::size_t cut = 1 + pick(static_cast<unsigned>(text.size() - 1));
            if (pick(2) == 0) {
                // Half of them right after a digit, where a number may go on.
                std::vector<std::size_t> after_digit;
                for (std::size_t i = 1; i < text.size(); ++i) {
                    if (text[i - 1] >= '0' && text[i - 1] <= '9') after_digit.push_back(i);
                }
                cut = after_digit[pick(static_cast<unsigned>(after_digit.size()))];
            }
            write(name, file.bytes + text.substr(0, cut));
            file.rest = text.substr(cut);
            file.due = step_ + 1 + pick(3);
        } else if (roll < 62) {
            write(name, file.bytes + kNoise);
        } else if (roll < 70) {
            // Rotated: renamed to a numbered log, which stays, and begun afresh.
            if (fs::exists(dir_ / name)) {
                const std::string old =
                    name.substr(0, 4) + "." + std::to_string(++rotations_) + ".log";
                fs::rename(dir_ / name, dir_ / old);
                files_[old].bytes = files_[name].bytes;
            }
            files_[name] = {};
            write(name, races(pick(2)));
        } else if (roll < 80) {
            // Replaced by a file written beside it and renamed over it, often of the same size.
            gone(name);
            std::string text = races(pick(3));
            if (pick(2) == 0 && text.size() < files_[name].bytes.size()) {
                text.resize(files_[name].bytes.size(), ' ');
            }
            write_file(scratch_ / "replacement.tmp", text);
            fs::rename(scratch_ / "replacement.tmp", dir_ / name);
            files_[name].bytes = text;
        } else if (roll < 88) {
            // Truncated in place and written again.
            gone(name);
            write(name, races(pick(2)));
        } else if (roll < 95) {
            // Deleted and made again, sometimes at the same size.
            gone(name);
            std::error_code ec;
            fs::remove(dir_ / name, ec);
            std::string text = races(pick(2));
            if (pick(2) == 0 && text.size() < files_[name].bytes.size()) {
                text.resize(files_[name].bytes.size(), ' ');
            }
            write(name, text);
        } else {
            gone(name);
            std::error_code ec;
            fs::remove(dir_ / name, ec);
            files_.erase(name);
        }
    }

    // Ends every split write.
    void finish() {
        for (auto& [name, file] : files_) {
            if (!file.rest.empty()) finish_split(name);
        }
    }

    // The text of every log file that existed: those replaced, cut or deleted, and those left.
    std::vector<std::string> every_file() const {
        std::vector<std::string> all = gone_;
        for (const auto& [name, file] : files_) all.push_back(file.bytes);
        return all;
    }

  private:
    struct File {
        std::string bytes;  // what the file holds
        std::string rest;   // the second piece of a split write, not written yet
        unsigned due = 0;
    };

    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    void write(const std::string& name, const std::string& bytes) {
        auto& file = files_[name];
        if (bytes.size() >= file.bytes.size() &&
            bytes.compare(0, file.bytes.size(), file.bytes) == 0 && fs::exists(dir_ / name)) {
            append_file(dir_ / name, bytes.substr(file.bytes.size()));
        } else {
            write_file(dir_ / name, bytes);
        }
        file.bytes = bytes;
    }

    void finish_split(const std::string& name) {
        auto& file = files_[name];
        const std::string rest = std::move(file.rest);
        file.rest.clear();
        write(name, file.bytes + rest);
    }

    void gone(const std::string& name) {
        if (!files_[name].bytes.empty()) gone_.push_back(files_[name].bytes);
    }

    // Races with every field, each with an end time of its own; now and then an online race,
    // which is not uploaded, and lines of noise.
    std::string races(unsigned count) {
        std::string text;
        for (unsigned i = 0; i < count; ++i) {
            const long long end_time = 20261214190000 + ++races_;
            const bool online = pick(10) == 0;
            text +=
                "00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: \n"
                "PlayReport log:\n Room: race_result \n Report: {\n"
                "    \"Mode\": \"" +
                std::string(online    ? "Online"
                            : pick(2) ? "Local"
                                      : "Offline") +
                "\",\n    \"Rule\": \"VS\",\n    \"Engine\": \"" +
                std::to_string(50 * (2 + pick(3))) + "cc\",\n    \"Course\": \"" +
                kCourses[pick(6)] + "\",\n    \"RaceNo\": " + std::to_string(1 + pick(12)) +
                ",\n    \"Rank\": " + std::to_string(1 + pick(12)) +
                ",\n    \"Points\": " + std::to_string(pick(16)) +
                ",\n    \"Driver\": \"Comet\",\n    \"Body\": \"Pipe Frame\",\n"
                "    \"Tire\": \"Roller\",\n    \"Wing\": \"Cloud Glider\",\n"
                "    \"FinishReason\": \"Finish\",\n    \"BeginTime\": 20261214180000,\n"
                "    \"EndTime\": " +
                std::to_string(end_time) +
                ",\n    \"RunTimeFrame\": " + std::to_string(1000 + pick(9000)) + "\n}\n";
            for (unsigned n = pick(3); n > 0; --n) text += kNoise;
        }
        return text;
    }

    fs::path dir_;
    fs::path scratch_;
    std::mt19937 rng_;
    std::map<std::string, File> files_;
    std::vector<std::string> gone_;
    unsigned step_ = 0;
    unsigned rotations_ = 0;
    long long races_ = 0;
};

TEST(WatcherDifferential, EveryRaceThatStoodInALogGoesOutOnceAndNoOtherRace) {
    constexpr unsigned kSeed = 20261214;
    constexpr int kSteps = 300;

    zorvex::testing::TempDir tmp;
    zorvex::testing::WorkingDir cwd{tmp.path()};
    const fs::path log_dir = tmp / "logs";
    fs::create_directories(log_dir);
    tools::StandinOptions options;
    options.seasons = nlohmann::json::array({{{"seasonId", "S1"}, {"status", "active"}}});
    options.unique_race_key = false;  // a race sent twice must show as two documents
    tools::StandinBackend server(options);
    const config::WatchConfig cfg = zorvex::testing::standin_config(server, options, log_dir);

    auto running = std::make_shared<RunningFlag>();
    const auto start = running->try_start();
    ASSERT_TRUE(start);
    RunRefs refs{running, std::make_shared<SentKeys>(), std::make_shared<SentCount>(), *start};
    StepGate gate;
    WatcherHooks hooks;
    hooks.pause = [&gate](std::chrono::milliseconds) { gate.pause(); };
    hooks.timeouts = {2000ms, 5000ms, {}};
    std::thread runner(run_watcher, std::make_shared<zorvex::testing::RecordingSink>(), cfg, refs,
                       hooks);
    auto stop = [&] {
        running->set(false);
        gate.open();
        runner.join();
    };
    if (!gate.wait_cycles(1)) {
        stop();
        FAIL() << "the first cycle did not end";
    }

    LogDriver driver(log_dir, tmp.path(), kSeed);
    bool cycled = true;
    for (int step = 0; step < kSteps && cycled; ++step) {
        driver.step();
        cycled = gate.next_cycle();
    }
    driver.finish();
    // Long enough for any entry still waiting to be taken.
    for (int cycle = 0; cycle < 10 && cycled; ++cycle) cycled = gate.next_cycle();
    stop();
    ASSERT_TRUE(cycled) << "a cycle did not end";

    // The independent reading: PCRE2 over a plain split of every file that existed.
    test::Pcre2Oracle oracle;
    std::map<std::string, RaceReport> on_disk;
    for (const auto& text : driver.every_file()) {
        for (const auto entry : test::naive_split(text)) {
            if (auto race = oracle.parse_race_report(entry, cfg, "S1")) {
                on_disk.emplace(race->raceKey, std::move(*race));
            }
        }
    }

    std::map<std::string, int> uploads;
    std::size_t wrong_values = 0;
    for (const auto& doc : server.documents()) {
        const std::string key = doc.at("raceKey");
        ++uploads[key];
        const auto found = on_disk.find(key);
        if (found == on_disk.end()) continue;
        // A value is the one in the complete entry, or, for a field that the emulator had not
        // written yet when the entry was taken, the value of an absent field.
        nlohmann::json whole = to_race_document(found->second);
        nlohmann::json absent = to_race_document(RaceReport{});
        absent["rule"] = absent["engine"] = absent["driver"] = absent["body"] = absent["tire"] =
            absent["wing"] = "Unknown";
        for (const auto& [member, value] : whole.items()) {
            if (member == "createdAtIso") continue;
            if (doc.at(member) != value && doc.at(member) != absent[member]) {
                ++wrong_values;
                ADD_FAILURE() << key << ": " << member << " is " << doc.at(member) << ", not "
                              << value;
            }
        }
    }
    std::size_t lost = 0, invented = 0, repeated = 0;
    for (const auto& [key, race] : on_disk) {
        if (!uploads.contains(key)) {
            ++lost;
            ADD_FAILURE() << "never uploaded: " << key;
        }
    }
    for (const auto& [key, count] : uploads) {
        if (!on_disk.contains(key)) {
            ++invented;
            ADD_FAILURE() << "uploaded but in no log: " << key;
        }
        if (count > 1) {
            repeated += static_cast<std::size_t>(count - 1);
            ADD_FAILURE() << "uploaded " << count << " times: " << key;
        }
    }
    std::cout << "[ differential ] seed " << kSeed << ", " << kSteps << " steps: " << on_disk.size()
              << " races in " << driver.every_file().size() << " files, lost " << lost
              << ", invented " << invented << ", repeated " << repeated << ", wrong values "
              << wrong_values << "\n";
    EXPECT_GT(on_disk.size(), 200u) << "the driver should write a few hundred races";
}

}  // namespace
}  // namespace zorvex::watcher
