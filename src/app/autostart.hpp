#pragma once
// Start at logon for the desktop program: `zorvex-client --autostart on|off|status`. On Linux an
// XDG autostart entry in the user's configuration folder; on Windows the per-user Run value that
// the installer's "start at logon" option writes, so the two always agree. Main thread only;
// failures are values with a sentence.

#include <string>
#include <string_view>

#include "zorvex/platform/result.hpp"

namespace zorvex::cli {

// The option the desktop program is started with at logon: the tray icon only, the window
// hidden until the player opens it.
inline constexpr std::string_view kHiddenOption = "--hidden";

// Whether the desktop program starts at logon, where that is recorded (a file, a registry value)
// and the command it starts, as the system will read it. When something is recorded but the
// system would not start it, `why` says what stops it: switched off (not `on`), or `broken`
// (the record cannot start anything).
struct AutostartState {
    bool on = false;
    bool broken = false;
    std::string where;
    std::string command;
    std::string why;
};

// One file per platform: the state as recorded now, and the switch itself. `enable` records the
// running program (the desktop one, on Windows) with kHiddenOption; turning it off removes only
// what the program or its installer wrote.
Result<AutostartState> read_autostart();
Result<AutostartState> write_autostart(bool enable);

// `--autostart ACTION`: "on", "off" or "status". Prints the resulting state on stdout; 0 on
// success, 1 when the system refused (the reason on stderr), 2 for an unknown action.
int run_autostart(std::string_view action);

}  // namespace zorvex::cli
