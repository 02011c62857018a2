#pragma once
// The application handle's emitter: how back-end code sends named events to the page.

#include <string_view>

namespace zorvex::watcher {

inline constexpr std::string_view kWatcherEvent = "watcher-event";
inline constexpr std::string_view kTrayAction = "tray-action";

class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends `payload` (a text) as event `name` to every listener. Any thread may call.
    // Never throws and reports nothing: an event that cannot be delivered is dropped.
    virtual void emit(std::string_view name, std::string_view payload) noexcept = 0;
};

}  // namespace zorvex::watcher
