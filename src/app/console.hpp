#pragma once
// Where the command-line modes write. The Windows program is a GUI program, so that no console
// window opens for the tray; its command-line modes borrow the console they were started from.

#include <string>

namespace zorvex::cli {

// Connects stdout and stderr to the parent's console when they lead nowhere (a GUI program
// started from a console). Redirected streams are kept. Nothing to do elsewhere.
void use_parent_console() noexcept;

// A command line the program cannot follow, said where the user can see it: on the console it
// was started from, else (a program started from Explorer, a shortcut) in a message box.
void report_usage_error(const std::string& text) noexcept;

}  // namespace zorvex::cli
