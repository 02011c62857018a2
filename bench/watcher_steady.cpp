// The steady state of watching one large log that grows by one line per cycle: CPU time of the
// watcher thread per cycle and resident memory of the process, for logs of 1, 16, 128 and
// 1024 MiB (mostly noise with a race every 4 MiB). The 2-second pause is replaced by a hook that
// appends the line, so no time is waited. The first cycle (the whole read) is timed apart.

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
using bench::resident_kib;
using bench::thread_cpu_seconds;

const std::string kNoise =
    "00:00:40.243 |S| HLE.OsThread.43 ServiceAm ISelfController SetScreenShotPermission: "
    "Stubbed.\r\n";

// The number goes into both the course and the end time, so two races in one log never have the
// same text: race(0) ends at 20261214190753 and race(2) at 20261214190755.
std::string race(int n) {
    return "00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: \r\nPlayReport "
           "log:\r\n"
           " Report: {\r\n    \"Mode\": \"Local\",\r\n    \"Course\": \"Course " +
           std::to_string(n) +
           "\",\r\n    \"Rank\": 3,\r\n    \"FinishReason\": \"Finish\",\r\n"
           "    \"EndTime\": " +
           std::to_string(20261214190753LL + n) + ",\r\n    \"RunTimeFrame\": 8580\r\n}\r\n";
}

}  // namespace

int main() {
    const fs::path dir =
        fs::temp_directory_path() / ("zorvex-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "logs");
    // Relative paths resolve here from now on, so files written to the working folder are deleted
    // with it at the end.
    fs::current_path(dir);
    tools::StandinOptions options;
    options.unique_race_key = false;
    tools::StandinBackend server(options);
    const config::WatchConfig cfg = testing::standin_config(server, options, dir / "logs");
    constexpr int kCycles = 60;

    std::printf(
        "| log | first read | CPU per cycle | share of a core at one cycle per 2 s | resident |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const std::size_t mib : {1u, 16u, 128u, 1024u}) {
        const fs::path log = dir / "logs" / "Ryujinx_big.log";
        {
            std::ofstream out(log, std::ios::binary | std::ios::trunc);
            std::string block;
            while (block.size() < (4u << 20)) block += kNoise;
            int n = 0;
            // Each round writes one race and a noise block of just over 4 MiB, with 300 standing
            // in for the race's approximate length. The 16 MiB log therefore takes four rounds and
            // holds races 0 to 3.
            for (std::size_t written = 0; written < (mib << 20); written += block.size() + 300) {
                out << race(n++) << block;
            }
        }
        // Race numbers restart at 0 for each size, so the flag, sent keys and count are created
        // anew rather than carried over from the previous log.
        auto running = std::make_shared<watcher::RunningFlag>();
        const auto start = *running->try_start();
        watcher::RunRefs refs{running, std::make_shared<watcher::SentKeys>(),
                              std::make_shared<watcher::SentCount>(), start};
        double first = 0, steady = 0, begin = thread_cpu_seconds();
        int cycles = 0;
        long rss = 0;
        watcher::WatcherHooks hooks;
        // run_watcher is called on this thread, and the hook must run there too, because the clock
        // counts only the calling thread's CPU time.
        hooks.pause = [&](std::chrono::milliseconds) {
            const double now = thread_cpu_seconds();
            if (cycles == 0) {
                first = now - begin;
            } else {
                steady += now - begin;
            }
            // The first call records the initial read and the next 60 add to steady, so the 61st
            // call stops the run and dividing by kCycles is exact. Memory is sampled before
            // run_watcher returns, while its state is still held.
            if (++cycles > kCycles) {
                rss = resident_kib();
                running->set(false);
            }
            // The temporary stream closes at the end of this statement, so the line is in the file
            // before the next cycle. Resetting begin afterwards keeps the append out of the
            // measurement.
            std::ofstream(log, std::ios::binary | std::ios::app) << kNoise;
            begin = thread_cpu_seconds();
        };
        const double wall = thread_cpu_seconds();
        (void)wall;
        watcher::run_watcher(std::make_shared<NullSink>(), cfg, refs, hooks);
        const double per_cycle = steady / kCycles;
        // per_cycle is in seconds: 0.002 prints as 2000.0 µs and, spread over a 2-second cycle, as
        // 0.1000 % of a core.
        std::printf("| %zu MiB | %.3f s | %.1f µs | %.4f %% | %.1f MiB |\n", mib, first,
                    per_cycle * 1e6, per_cycle / 2.0 * 100.0, static_cast<double>(rss) / 1024.0);
        std::fflush(stdout);
        fs::remove(log);
    }
    server.stop();
    // Step out of the folder before deleting it.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
