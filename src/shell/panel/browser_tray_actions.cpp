// The tray's actions in the browser edition.

#include "zorvex/shell/panel_server.hpp"

namespace zorvex::shell {

void BrowserTrayActions::ask_page(Command command) {
    // Whether a tab still listens is known only once its stream is found closed, so the program
    // acts itself; the pages do the same on the event, and starting or stopping twice is harmless.
    if (command == Command::start_watcher) {
        commands_.start_watcher(nullptr);  // its outcome shows in the events
    } else if (command == Command::stop_watcher) {
        commands_.stop_watcher();
    }
    core_.ask_page(command);
}

}  // namespace zorvex::shell
