#pragma once
// The command-line modes that need no window.

namespace zorvex::cli {

// Prints, one per line, the request body each accepted entry of `file` would be uploaded with.
int parse_log(const char* file);

// Runs the watcher without window or tray, writing every event to stdout as a JSON line,
// until SIGINT or SIGTERM.
int run_headless();

}  // namespace zorvex::cli
