#pragma once
// The one way a worker thread reaches the UI: a task run by the default GLib main context.

#include <functional>

namespace zorvex::shell::gtk {

// Runs `task` on the thread that owns the default main context (the UI thread): at once when the
// caller is that thread, otherwise at the loop's next turn. Any thread may call; tasks posted
// after the loop has ended never run.
void post_to_ui(std::function<void()> task);

}  // namespace zorvex::shell::gtk
