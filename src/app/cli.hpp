#pragma once
// The command-line modes that need no window.

#include <string>

namespace zorvex::cli {

// Prints, one per line, the request body each accepted entry of `file` (UTF-8) would be
// uploaded with.
int parse_log(const std::string& file);

// The status of a headless start refused because another copy of the program watches.
inline constexpr int kAnotherCopyStatus = 2;

// Runs the watcher without window or tray, writing every event to stdout as a JSON line,
// until SIGINT or SIGTERM. Refuses at once, with kAnotherCopyStatus, while another copy of the
// program watches for this user.
int run_headless();

// The text of --help for this edition.
const char* usage_text();

}  // namespace zorvex::cli
