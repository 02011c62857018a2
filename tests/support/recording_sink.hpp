/*
 * Copies each emitted name and payload into one vector, in order of arrival, and gives tests
 * copies of what it holds. One mutex guards the vector for the writer and the readers alike, so a
 * test may read while another thread is still emitting.
 */
#pragma once
// An event sink that keeps every event, for tests to read back.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zorvex/watcher/event_sink.hpp"

namespace zorvex::testing {

struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
};

class RecordingSink final : public watcher::EventSink {
  public:
    void emit(std::string_view name, std::string_view payload) noexcept override {
        std::lock_guard lock(mutex_);
        // Owned strings are stored because the views need not stay valid after the call.
        events_.push_back({std::string(name), std::string(payload)});
    }
    // The payloads of one event, the watcher's texts unless told otherwise.
    std::vector<std::string> payloads(std::string_view name = watcher::kWatcherEvent) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) {
            if (e.name == name) out.push_back(e.payload);
        }
        return out;
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        // The copy is made before the lock is released, so later emits cannot disturb what the
        // caller holds.
        return events_;
    }
    std::size_t count(std::string_view payload) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
                return e.name == watcher::kWatcherEvent && e.payload == payload;
            }));
    }

  private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace zorvex::testing
