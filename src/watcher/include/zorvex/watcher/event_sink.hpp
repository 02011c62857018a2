#pragma once
// The application handle's emitter: how back-end code sends named events to the page.

#include <string_view>

#include "zorvex/watcher/watcher_event.hpp"

namespace zorvex::watcher {

inline constexpr std::string_view kWatcherEvent = "watcher-event";
// What has become of one race, as a JSON object for the uploads view: its key, state, reason,
// next try, course and rank, how many races wait and are refused now, and how many were sent
// since the program started.
inline constexpr std::string_view kRaceStatusEvent = "race-status";

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Sends `payload` (a text) as event `name` to every listener. Any thread may call.
    // Never throws and reports nothing: an event that cannot be delivered is dropped.
    virtual void emit(std::string_view name, std::string_view payload) noexcept = 0;
    // Sends one of the watcher's own events. By default its page text goes out as
    // "watcher-event"; a sink with readers of the kind (the notifier) hands the value on too.
    virtual void emit_watcher_event(const WatcherEvent& event) noexcept;
};

// Writes the event's debug-log line, then emits it: what the page sees is in the log first.
void tell(EventSink& app, const WatcherEvent& event);

}  // namespace zorvex::watcher
