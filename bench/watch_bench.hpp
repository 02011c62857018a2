#pragma once
// What the watcher benchmarks share: the watcher thread's CPU time, the process's resident
// memory, and a sink that drops every event.

#include <time.h>

#include <fstream>
#include <string>
#include <string_view>

#include "zorvex/watcher/watcher.hpp"

namespace zorvex::bench {

inline double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline long resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The peak resident memory of the process since it started or since the last reset.
inline long peak_resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

inline void reset_peak_resident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

class NullSink final : public watcher::EventSink {
  public:
    void emit(std::string_view, std::string_view) noexcept override {}
};

}  // namespace zorvex::bench
