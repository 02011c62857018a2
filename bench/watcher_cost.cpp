// CPU cost of watching, in CPU seconds per minute of watching. The 2-second pause is replaced by
// a hook that only does the test's work, so a minute of watching (30 cycles) is simulated
// without waiting; the thread's CPU time is measured with CLOCK_THREAD_CPUTIME_ID.
//
//   idle:      folders of 50, 500 and 5,000 unchanged log files (200 KiB each in the first,
//              20 KiB in the others)
//   growing:   one log that grows every cycle until it holds 500 races in 64 MiB
//   long log:  a 128 MiB log holding 2,590 known races that grows by one noise line a cycle:
//              CPU, bytes written to the debug log per minute, and the peak resident memory of
//              the first read and of the growths after it
//
// Run with standard error sent elsewhere: the debug log echoes every line there.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "standin_config.hpp"
#include "watch_bench.hpp"
#include "zorvex/watcher/watcher.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorvex;
using bench::NullSink;
using bench::thread_cpu_seconds;

const char* kNoise =
    "00:00:40.243 |S| HLE.OsThread.43 ServiceAm ISelfController SetScreenShotPermission: "
    "Stubbed.\r\n"
    "00:03:13.002 |W| GPU.MainThread Gpu Compile: Shader cache miss 0x7f3a2c10.\r\n";

std::string race(int n) {
    return "00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: \r\nPlayReport "
           "log:\r\n"
           " Kind: Normal\r\n Room: race_result \r\n Report: {\r\n    \"Mode\": \"Local\",\r\n"
           "    \"Rule\": \"VS\",\r\n    \"Engine\": \"150cc\",\r\n    \"Course\": \"Course " +
           std::to_string(n % 32) + "\",\r\n    \"RaceNo\": " + std::to_string(n) +
           ",\r\n    \"Rank\": 3,\r\n    \"Points\": 10,\r\n    \"Driver\": \"Comet\",\r\n"
           "    \"FinishReason\": \"Finish\",\r\n    \"BeginTime\": 20261214190530,\r\n"
           "    \"EndTime\": " +
           std::to_string(20261214190753LL + n) + ",\r\n    \"RunTimeFrame\": 8580\r\n}\r\n\r\n";
}

struct Measure {
    double cpu_seconds = 0;
    int cycles = 0;
    double per_minute() const { return cpu_seconds / (cycles * 2.0 / 60.0); }
};

// Runs the watcher until `step` returns false; `step` runs in the pause after each cycle and its
// own time is not counted.
template <class Step>
Measure measure(const config::WatchConfig& cfg, Step step) {
    auto running = std::make_shared<watcher::RunningFlag>();
    const auto start = *running->try_start();
    watcher::RunRefs refs{running, std::make_shared<watcher::SentKeys>(),
                          std::make_shared<watcher::SentCount>(), start};
    Measure m;
    double begin = 0;
    bool measuring = false;
    watcher::WatcherHooks hooks;
    hooks.pause = [&](std::chrono::milliseconds) {
        const double now = thread_cpu_seconds();
        if (measuring) {
            m.cpu_seconds += now - begin;
            ++m.cycles;
        }
        measuring = true;  // the first cycle (the initial read of everything) is not counted
        if (!step(m.cycles)) running->set(false);
        begin = thread_cpu_seconds();
    };
    watcher::run_watcher(std::make_shared<NullSink>(), cfg, refs, hooks);
    return m;
}

}  // namespace

int main() {
    // The debug log falls back to the working folder; keep it out of the way.
    const fs::path dir =
        fs::temp_directory_path() / ("zorvex-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "logs");
    fs::current_path(dir);

    tools::StandinOptions options;
    options.unique_race_key = false;
    tools::StandinBackend server(options);
    const config::WatchConfig cfg = testing::standin_config(server, options, dir / "logs");

    // Idle: unchanged files of about 200 KiB each.
    for (const int files : {50, 500, 5000}) {
        fs::remove_all(dir / "logs");
        fs::create_directories(dir / "logs");
        for (int f = 0; f < files; ++f) {
            std::ofstream out(dir / "logs" / ("Ryujinx_" + std::to_string(f) + ".log"),
                              std::ios::binary);
            // About 200 KiB each; 20 KiB in the larger folders, to keep them on a small disk.
            const int lines = files > 50 ? 40 : 400;
            for (int i = 0; i < lines; ++i) {
                out << kNoise << (i % 40 == 0 ? race(f * 1000 + i) : "");
            }
        }
        const int cycles = files >= 5000 ? 30 : 150;
        const Measure idle = measure(cfg, [&](int done) { return done < cycles; });
        std::printf(
            "idle, %d unchanged files: %.5f CPU s per minute (%.4f %% of one core) over %d "
            "cycles\n",
            files, idle.per_minute(), idle.per_minute() / 60.0 * 100.0, idle.cycles);
        std::fflush(stdout);
    }

    // Long log: 128 MiB holding 2,590 races, already known after the first read, then a line of
    // noise a cycle for a minute.
    {
        fs::remove_all(dir / "logs");
        fs::create_directories(dir / "logs");
        const fs::path log = dir / "logs" / "Ryujinx_long.log";
        constexpr int kRaces = 2590;
        constexpr std::size_t kSize = 128u << 20;
        {
            std::ofstream out(log, std::ios::binary);
            std::string noise;
            while (noise.size() < kSize / kRaces) noise += kNoise;
            for (int i = 0; i < kRaces; ++i) out << race(i) << noise;
        }
        const fs::path debug_log = dir / "watcher_debug.log";
        auto logged = [&] {
            std::error_code ec;
            std::uintmax_t bytes = 0;
            for (const fs::path& p : {debug_log, fs::path(debug_log.string() + ".1")}) {
                const auto n = fs::file_size(p, ec);
                if (!ec) bytes += n;
            }
            return bytes;
        };
        bench::reset_peak_resident();
        long first_read_peak = 0;
        std::uintmax_t logged_before = 0;
        long growth_peak = 0;
        const Measure growing = measure(cfg, [&](int done) {
            if (done == 0) {
                first_read_peak = bench::peak_resident_kib();
                bench::reset_peak_resident();
                logged_before = logged();
            }
            if (done >= 30) {
                growth_peak = bench::peak_resident_kib();
                return false;
            }
            std::ofstream(log, std::ios::binary | std::ios::app) << kNoise;
            return true;
        });
        std::printf(
            "long log, %zu MiB, %d known races, a line a cycle: %.4f CPU s per minute (%.3f %% of "
            "one core), %ju debug-log bytes per minute, peak resident %ld KiB at the first read, "
            "%ld KiB while it grows\n",
            static_cast<std::size_t>(fs::file_size(log) >> 20), kRaces, growing.per_minute(),
            growing.per_minute() / 60.0 * 100.0,
            static_cast<std::uintmax_t>((logged() - logged_before) * 60.0 / (growing.cycles * 2.0)),
            first_read_peak, growth_peak);
        std::fflush(stdout);
    }

    fs::remove_all(dir / "logs");
    fs::create_directories(dir / "logs");
    tools::Fault created;  // answer at once, store nothing
    created.status = 201;
    server.set_fault(created);

    // Growing: 500 growth steps of one race plus noise, up to 64 MiB.
    constexpr int kSteps = 500;
    constexpr std::size_t kTarget = 64u << 20;
    const std::size_t per_step = kTarget / kSteps;
    const fs::path log = dir / "logs" / "Ryujinx_growing.log";
    std::ofstream(log, std::ios::binary).close();
    const Measure growing = measure(cfg, [&](int cycles) {
        if (cycles >= kSteps) return false;
        std::ofstream out(log, std::ios::binary | std::ios::app);
        std::string chunk = race(cycles);
        while (chunk.size() + 160 < per_step) chunk += kNoise;
        out << chunk;
        return true;
    });
    std::printf(
        "growing log to %zu MiB, 500 races: %.3f CPU s per minute (%.2f %% of one core) over %d "
        "cycles\n",
        static_cast<std::size_t>(fs::file_size(log) >> 20), growing.per_minute(),
        growing.per_minute() / 60.0 * 100.0, growing.cycles);
    server.stop();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
