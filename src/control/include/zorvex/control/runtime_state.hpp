#pragma once
// The state the commands and the watcher runs share for the life of the process.

#include <memory>

#include "zorvex/watcher/run_state.hpp"

namespace zorvex::control {

struct RuntimeState {
    std::shared_ptr<watcher::RunningFlag> running = std::make_shared<watcher::RunningFlag>();
    std::shared_ptr<watcher::SentKeys> sent_keys = std::make_shared<watcher::SentKeys>();
    std::shared_ptr<watcher::SentCount> sent_count = std::make_shared<watcher::SentCount>();
};

}  // namespace zorvex::control
