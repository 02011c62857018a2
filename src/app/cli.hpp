#pragma once
// The command-line modes that need no window.

#include <string>

namespace zorvex::cli {

// Prints, one per line, the request body each accepted entry of `file` (UTF-8) would be
// uploaded with.
int parse_log(const std::string& file);

// Saves the settings of the organiser's join `file` (UTF-8 path) with `player` as the player's
// name, the key in the credential store where one answers. Prints what it saved; 1 and the
// reason on stderr when the file or the name is refused or the save fails, nothing changed.
int run_join(const std::string& file, const std::string& player);

// The status of a headless start refused because another copy of the program watches.
inline constexpr int kAnotherCopyStatus = 2;

// Runs the watcher without window or tray, writing every event to stdout as a JSON line,
// until SIGINT or SIGTERM. Refuses at once, with kAnotherCopyStatus, while another copy of the
// program watches for this user.
int run_headless();

// The text of --help for this edition.
const char* usage_text();

}  // namespace zorvex::cli
