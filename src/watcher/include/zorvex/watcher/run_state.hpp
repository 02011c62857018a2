#pragma once
// The state shared between the watcher commands and the watcher runs. Each object carries its
// own lock, held for one operation only and never across I/O.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zorvex/watcher/play_report.hpp"

namespace zorvex::watcher {

// Whether the watcher is meant to run, and which start is the current one.
class RunningFlag {
  public:
    // Test-and-set: when not running, sets it and returns the new start's number.
    std::optional<std::uint64_t> try_start();
    void set(bool running);
    bool get() const;
    // True while running and `start` is still the newest start: a run checks this at the top
    // of every cycle and ends when it turns false.
    bool is_current(std::uint64_t start) const;
    // Clears the flag unless a newer start has claimed it meanwhile.
    void clear_if_current(std::uint64_t start);

  private:
    mutable std::mutex mutex_;
    bool running_ = false;
    std::uint64_t start_ = 0;
};

// Race keys already handed to the upload.
class SentKeys {
  public:
    // Inserts the key; false when it was there already. One hold of the lock.
    bool insert(std::string_view key);
    // Gives a key back: its race was never delivered (it waited for a retry when its run
    // ended), so a later run offers it again.
    void erase(std::string_view key) noexcept;
    bool contains(std::string_view key) const;
    std::size_t size() const;

    // A run that ended gave back the keys of races it had not delivered. A newer run may have
    // read their logs already and counted them as known meanwhile; it reads its logs whole again
    // when this number has changed since it last looked.
    void ended_run_gave_back() noexcept;
    std::uint64_t given_back() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> keys_;
    std::uint64_t given_back_ = 0;
};

// Races the backend refused. Their keys stay taken, so no run offers them again by itself; they
// are kept for the life of the program so that the player's "Réessayer" can offer them again
// once the settings are fixed, whatever runs came between. The oldest go past kRefusedKeeps.
class RefusedRaces {
  public:
    static constexpr std::size_t kRefusedKeeps = 500;
    void add(RaceReport race);
    std::vector<RaceReport> take_all();
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::deque<RaceReport> races_;
};

// Uploads the backend accepted. Only grows.
class SentCount {
  public:
    void increment();
    std::uint32_t get() const;

  private:
    mutable std::mutex mutex_;
    std::uint32_t count_ = 0;
};

}  // namespace zorvex::watcher
