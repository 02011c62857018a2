#pragma once
// The command-line modes that need no window.

#include <string>

namespace zorvex::cli {

// Prints, one per line, the request body each accepted entry of `file` (UTF-8) would be
// uploaded with.
int parse_log(const std::string& file);

// Runs the watcher without window or tray, writing every event to stdout as a JSON line,
// until SIGINT or SIGTERM.
int run_headless();

}  // namespace zorvex::cli
