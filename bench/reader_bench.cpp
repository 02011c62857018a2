// Throughput of reading emulator logs: what one watcher scan does with a grown file (UTF-8 check,
// split, the five summary lookups and the race parse for every entry), against a bare memmem
// pass for the marker (the floor) and against the PCRE2 oracle doing the same lookups.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pcre2_oracle.hpp"
#include "zorvex/platform/text_file.hpp"
#include "zorvex/watcher/play_report.hpp"

namespace {

using namespace zorvex;

constexpr std::size_t kTotalBytes = 64u << 20;
constexpr int kFiles = 8;

// One log file in the emulator's layout: timestamped lines of noise, and PlayReport entries
// printed as a map with one "Key": value per line. Odd files use CRLF, even ones LF.
std::string make_log(std::size_t bytes, bool crlf, std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::string eol = crlf ? "\r\n" : "\n";
    const std::vector<std::string> noise = {
        "|W| GPU.MainThread Gpu Compile: Shader cache miss 0x7f3a2c10.",
        "|S| HLE.OsThread.43 ServiceAm ISelfController SetScreenShotPermission: Stubbed.",
        "|I| HLE.OsThread.12 ServiceNifm IGeneralService GetCurrentNetworkProfile: Not connected",
        "|W| HLE.OsThread.31 ServiceHid IHidServer SendVibrationValues: \"Handle\": 12, stubbed",
        "|I| Application Print: Loaded save data for user « Zoé » from 東京 profile",
        "|D| Audio.Renderer AudioRenderer Update: voice 12 dropped 0 frames",
    };
    const std::vector<std::string> courses = {"Sunset Harbor", "Crystal Canyon", "Neon Boulevard",
                                              "Château Circuit", "富士 Speedway"};
    std::string out;
    out.reserve(bytes + 4096);
    long ms = 0;
    auto stamp = [&]() {
        ms += pick(1, 4000);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld.%03ld ", ms / 3600000 % 100,
                      ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
        return std::string(buf);
    };
    out += stamp() + "|I| Application Print: Ryujinx Version: 1.3.2" + eol;
    while (out.size() < bytes) {
        for (int i = pick(0, 6); i > 0; --i) {
            out += stamp() + noise[static_cast<std::size_t>(pick(0, 5))] + eol;
        }
        out += stamp() + "|I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: " + eol;
        out += "PlayReport log:" + eol + " Kind: Normal" + eol + " Pid: 127" + eol +
               " UserId: 815021554af04580be14c0066c49277e" + eol;
        const int kind = pick(0, 9);
        auto field = [&](const std::string& name, const std::string& value, bool last = false) {
            out += "    \"" + name + "\": " + value + (last ? "" : ",") + eol;
        };
        if (kind == 0) {  // not a race
            out += " Room: dlc " + eol + " Report: {" + eol;
            field("CheckedTime", "20261214190102");
            field("DlcState", "3");
            field("DlcVersion", "10002", true);
        } else {
            out += " Room: race_result " + eol + " Report: {" + eol;
            const std::string mode = kind == 1 ? "Online" : (kind % 2 ? "Local" : "Offline");
            field("Mode", "\"" + mode + "\"");
            field("Rule", "\"VS\"");
            field("Engine", "\"150cc\"");
            field("Course", "\"" + courses[static_cast<std::size_t>(pick(0, 4))] + "\"");
            field("RaceNo", std::to_string(pick(1, 8)));
            field("Rank", std::to_string(pick(1, 12)));
            field("Points", std::to_string(pick(0, 15)));
            if (kind == 3) {  // numeric parts, as some game versions print them
                field("Driver", "5");
                field("Body", "12");
                field("Tire", "4");
                field("Wing", "2");
            } else {
                field("Driver", "\"Comet\"");
                field("Body", "\"Pipe Frame\"");
                field("Tire", "\"Roller\"");
                field("Wing", "\"Cloud Glider\"");
            }
            field("FinishReason", kind == 2 ? "\"Retire\"" : "\"Finish\"");
            if (kind != 4) {  // kind 4 lacks both times and is rejected
                field("BeginTime", "202612141905" + std::to_string(pick(10, 59)));
                field("EndTime", "202612141907" + std::to_string(pick(10, 59)));
            }
            field("RunTimeFrame", std::to_string(pick(6000, 12000)));
            field("is_online", "False");
            field("Ghosts", "[ 0x01, 0x02 ]", true);
        }
        out += "}" + eol + eol;
    }
    return out;
}

const std::vector<std::string>& logs() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kFiles; ++i) {
            v.push_back(
                make_log(kTotalBytes / kFiles, i % 2 == 1, 1000u + static_cast<unsigned>(i)));
        }
        return v;
    }();
    return files;
}

std::int64_t total_bytes() {
    std::int64_t n = 0;
    for (const auto& f : logs()) n += static_cast<std::int64_t>(f.size());
    return n;
}

config::WatchConfig bench_config() {
    config::WatchConfig cfg;
    cfg.player_name = "Zoé";
    cfg.tournament_id = "cup-2026";
    return cfg;
}

void BM_Reader(benchmark::State& state) {
    const auto cfg = bench_config();
    const std::int64_t bytes = total_bytes();  // builds the logs outside the timed loop
    std::size_t accepted = 0;
    for (auto _ : state) {
        for (const auto& file : logs()) {
            if (!platform::is_valid_utf8(file)) state.SkipWithError("invalid UTF-8");
            // As the watcher reads each entry: its summary and its race in one pass.
            for (const std::string_view entry : watcher::split_play_reports(file)) {
                const auto r = watcher::read_entry(entry, cfg, "season-3");
                accepted += r.race.has_value();
                benchmark::DoNotOptimize(r);
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["accepted/iter"] =
        static_cast<double>(accepted) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond);

// The parts of BM_Reader on their own, to see where its time goes.
void BM_PartValidate(benchmark::State& state) {
    const std::int64_t bytes = total_bytes();
    for (auto _ : state) {
        for (const auto& file : logs()) benchmark::DoNotOptimize(platform::is_valid_utf8(file));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_PartValidate)->Unit(benchmark::kMillisecond);

void BM_PartSplitSummary(benchmark::State& state) {
    const std::int64_t bytes = total_bytes();
    for (auto _ : state) {
        for (const auto& file : logs()) {
            for (const std::string_view entry : watcher::split_play_reports(file)) {
                benchmark::DoNotOptimize(watcher::summarize_entry(entry));
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_PartSplitSummary)->Unit(benchmark::kMillisecond);

void BM_PartSplitParse(benchmark::State& state) {
    const auto cfg = bench_config();
    const std::int64_t bytes = total_bytes();
    for (auto _ : state) {
        for (const auto& file : logs()) {
            for (const std::string_view entry : watcher::split_play_reports(file)) {
                benchmark::DoNotOptimize(watcher::parse_race_report(entry, cfg, "season-3"));
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_PartSplitParse)->Unit(benchmark::kMillisecond);

void BM_MemmemFloor(benchmark::State& state) {
    const std::int64_t bytes = total_bytes();
    for (auto _ : state) {
        std::size_t markers = 0;
        for (const auto& file : logs()) {
            const char* p = file.data();
            const char* const end = p + file.size();
            while (const void* hit =
                       ::memmem(p, static_cast<std::size_t>(end - p), "PlayReport log:", 15)) {
                ++markers;
                p = static_cast<const char*>(hit) + 15;
            }
        }
        benchmark::DoNotOptimize(markers);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_MemmemFloor)->Unit(benchmark::kMillisecond);

// The oracle makes one pcre2_match per field lookup, with the patterns compiled once; the text is
// checked once per file so that PCRE2 does not re-check it on every match.
void run_oracle(benchmark::State& state, test::Pcre2Oracle::Options options) {
    const auto cfg = bench_config();
    options.check_utf = false;
    test::Pcre2Oracle oracle(options);
    const std::int64_t bytes = total_bytes();
    std::size_t accepted = 0;
    for (auto _ : state) {
        for (const auto& file : logs()) {
            if (!platform::is_valid_utf8(file)) state.SkipWithError("invalid UTF-8");
            for (const std::string_view entry : test::naive_split(file)) {
                const watcher::EntrySummary s = oracle.summarize_entry(entry);
                benchmark::DoNotOptimize(s);
                const auto r = oracle.parse_race_report(entry, cfg, "season-3");
                accepted += r.has_value();
                benchmark::DoNotOptimize(r);
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["accepted/iter"] =
        static_cast<double>(accepted) / static_cast<double>(state.iterations());
}

void BM_Pcre2Oracle(benchmark::State& state) {
    run_oracle(state, {});
}
BENCHMARK(BM_Pcre2Oracle)->Unit(benchmark::kMillisecond);

void BM_Pcre2OracleJit(benchmark::State& state) {
    run_oracle(state, {.jit = true});
}
BENCHMARK(BM_Pcre2OracleJit)->Unit(benchmark::kMillisecond);

// Every lookup compiles its pattern and keeps nothing, as a reader built on the regular
// expressions one field at a time does.
void BM_Pcre2OraclePatternPerLookup(benchmark::State& state) {
    run_oracle(state, {.cache_patterns = false});
}
BENCHMARK(BM_Pcre2OraclePatternPerLookup)->Unit(benchmark::kMillisecond);

// The whole dry-run command as a user runs it, from process start to exit, on the same 64 MiB
// (the eight logs in one file), with its output going to a file. Compare with BM_Reader.
void BM_ParseLogCommand(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("zorvex-parse-log-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "xdg");
    {
        std::ofstream settings(dir / "watcher.config.json", std::ios::binary);
        settings << R"({"appwrite_endpoint":"http://127.0.0.1:9/v1","appwrite_project":"p",)"
                    R"("appwrite_api_key":"k","db_id":"d","collection_id":"c",)"
                    R"("ryujinx_log_dir":".","player_name":"Zoé","tournament_id":"cup-2026"})";
        std::ofstream log(dir / "bench.log", std::ios::binary);
        for (const auto& file : logs()) log << file;
    }
    const std::string script =
        "cd '" + dir.string() + "' && XDG_CONFIG_HOME='" + (dir / "xdg").string() +
        "' '" ZORVEX_CLIENT_PATH "' --parse-log bench.log >out.jsonl 2>err.txt";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(script.c_str());
        const auto end = std::chrono::steady_clock::now();
        if (status != 0) state.SkipWithError("zorvex-client --parse-log failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
    if (!std::getenv("ZORVEX_BENCH_KEEP")) fs::remove_all(dir);
}
BENCHMARK(BM_ParseLogCommand)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
