// The cost of a start with a long record of races sent: opening the record of N races (read,
// checked, each id remembered) and the memory that keeps it, as the watcher does at every start.
//
//   journal_open [N]    N races recorded (default 100000); prints the median of 5 opens and the
//                       resident memory the open record adds

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zorvex/watcher/delivery_journal.hpp"
#include "zorvex/watcher/race_document.hpp"

namespace {

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace zorvex;
    const std::size_t races = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
    const fs::path folder =
        fs::temp_directory_path() / ("zorvex-journal-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    config::WatchConfig cfg;
    cfg.appwrite_endpoint = "https://cloud.example/v1";
    {
        std::ofstream out(folder / watcher::DeliveryJournal::file_name(cfg), std::ios::binary);
        for (std::size_t i = 0; i < races; ++i) {
            out << watcher::race_document_id("T1-" + std::to_string(20260101000000 + i) +
                                             "-Course-P")
                << '\n';
        }
    }
    std::vector<double> ms;
    long added_kib = 0;
    for (int run = 0; run < 5; ++run) {
        const long before = resident_kib();
        const auto start = std::chrono::steady_clock::now();
        auto journal = watcher::DeliveryJournal::open(folder, cfg);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        added_kib = std::max(added_kib, resident_kib() - before);
        if (journal.size() != std::min(races, watcher::kJournalKeeps)) return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "%zu races recorded (%ju bytes): open median %.1f ms (min %.1f, max %.1f), "
        "about %.1f MiB resident while open\n",
        races,
        static_cast<std::uintmax_t>(
            fs::file_size(folder / watcher::DeliveryJournal::file_name(cfg))),
        ms[2], ms.front(), ms.back(), static_cast<double>(added_kib) / 1024.0);
    fs::remove_all(folder);
    return 0;
}
