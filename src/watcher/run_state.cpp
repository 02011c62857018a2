/*
 * Holds the state a watcher run shares with other threads; each method locks its own object's
 * mutex, so a test and its change form one step. try_start numbers each start, and the run passes
 * that number back later, so a stopped or replaced run can notice it and cannot end its successor.
 */
#include "zorvex/watcher/run_state.hpp"

namespace zorvex::watcher {

std::optional<std::uint64_t> RunningFlag::try_start() {
    std::lock_guard lock(mutex_);
    if (running_) return std::nullopt;
    running_ = true;
    return ++start_;
}

void RunningFlag::set(bool running) {
    std::lock_guard lock(mutex_);
    running_ = running;
}

bool RunningFlag::get() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool RunningFlag::is_current(std::uint64_t start) const {
    std::lock_guard lock(mutex_);
    return running_ && start_ == start;
}

// A late end of run 1 finds start_ at 2 and leaves the flag of run 2 alone.
void RunningFlag::clear_if_current(std::uint64_t start) {
    std::lock_guard lock(mutex_);
    if (start_ == start) running_ = false;
}

// True only for the caller that adds the key, so of two that bring the same race just one goes
// ahead.
bool SentKeys::insert(std::string_view key) {
    std::lock_guard lock(mutex_);
    return keys_.emplace(key).second;
}

void SentKeys::erase(std::string_view key) noexcept {
    try {
        // The copy may throw, and as the method is noexcept that would end the program without the
        // catch.
        const std::string copy(key);
        std::lock_guard lock(mutex_);
        keys_.erase(copy);
    } catch (...) {
        // Out of memory: the key stays taken, and the race waits for the program's next start.
    }
}

bool SentKeys::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return keys_.contains(std::string(key));
}

void SentKeys::ended_run_gave_back() noexcept {
    std::lock_guard lock(mutex_);
    ++given_back_;
}

std::uint64_t SentKeys::given_back() const {
    std::lock_guard lock(mutex_);
    return given_back_;
}

std::size_t SentKeys::size() const {
    std::lock_guard lock(mutex_);
    return keys_.size();
}

void RefusedRaces::add(RaceReport race) {
    std::lock_guard lock(mutex_);
    races_.push_back(std::move(race));
    if (races_.size() > kRefusedKeeps) races_.pop_front();
}

// Moving out and clearing under one lock hands each held race to a single caller.
std::vector<RaceReport> RefusedRaces::take_all() {
    std::lock_guard lock(mutex_);
    std::vector<RaceReport> all(std::make_move_iterator(races_.begin()),
                                std::make_move_iterator(races_.end()));
    races_.clear();
    return all;
}

std::size_t RefusedRaces::size() const {
    std::lock_guard lock(mutex_);
    return races_.size();
}

void SentCount::increment() {
    std::lock_guard lock(mutex_);
    ++count_;
}

std::uint32_t SentCount::get() const {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace zorvex::watcher
