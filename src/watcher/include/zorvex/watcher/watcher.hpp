#pragma once
// The watcher cycle: scans the log folder every 2 s, reads grown .log files and uploads each new
// race once. Runs on the calling thread until its start is no longer the current one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/config/watch_config.hpp"
#include "zorvex/watcher/event_sink.hpp"
#include "zorvex/watcher/run_state.hpp"

namespace zorvex::watcher {

inline constexpr std::chrono::seconds kCyclePause{2};
inline constexpr std::uint32_t kSeasonRecheckCycles = 30;
inline constexpr std::size_t kFilteredNoticeLimit = 5;

struct RunRefs {
    std::shared_ptr<RunningFlag> running;
    std::shared_ptr<SentKeys> sent_keys;
    std::shared_ptr<SentCount> sent_count;
    std::uint64_t start = 0;  // this run's start number (RunningFlag::try_start)
};

// Seams for tests; the program uses the defaults.
struct WatcherHooks {
    std::function<void(std::chrono::milliseconds)> pause;  // default: sleep the thread
    backend::HttpTimeouts timeouts;
};

void run_watcher(std::shared_ptr<EventSink> app, config::WatchConfig cfg, RunRefs refs,
                 WatcherHooks hooks = {});

}  // namespace zorvex::watcher
