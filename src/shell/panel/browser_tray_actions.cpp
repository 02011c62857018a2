// The tray's actions in the browser edition.

#include "zorvex/shell/panel_server.hpp"
#include "zorvex/watcher/event_sink.hpp"

namespace zorvex::shell {

void BrowserTrayActions::emit(std::string_view event, std::string_view payload) {
    // Whether a tab still listens is known only once its stream is found closed, so the program
    // acts itself; the pages do the same on the event, and starting or stopping twice is harmless.
    if (event == watcher::kTrayAction) {
        commands_.dispatch(payload, [](Result<std::string>) {});  // its outcome shows in the events
    }
    core_.emit(event, payload);
}

}  // namespace zorvex::shell
