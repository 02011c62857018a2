#pragma once
// The state the commands and the watcher runs share for the life of the process.

#include <atomic>
#include <cstdint>
#include <memory>

#include "zorvex/watcher/race_history.hpp"
#include "zorvex/watcher/run_state.hpp"

namespace zorvex::control {

struct RuntimeState {
    std::shared_ptr<watcher::RunningFlag> running = std::make_shared<watcher::RunningFlag>();
    std::shared_ptr<watcher::SentKeys> sent_keys = std::make_shared<watcher::SentKeys>();
    std::shared_ptr<watcher::SentCount> sent_count = std::make_shared<watcher::SentCount>();
    std::shared_ptr<watcher::RaceHistory> history = std::make_shared<watcher::RaceHistory>();
    std::shared_ptr<std::atomic<std::uint64_t>> retry_presses =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<watcher::RefusedRaces> refused = std::make_shared<watcher::RefusedRaces>();
};

}  // namespace zorvex::control
