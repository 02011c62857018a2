#pragma once
// The desktop program: one window showing the packaged page, a tray icon, the watcher commands.

#include <filesystem>
#include <optional>

namespace zorvex::shell {

struct ShellOptions {
    bool dev_server =
        false;  // load the page from http://localhost:5173 instead of the packaged one
    bool automation = false;  // started by a WebDriver: let it drive the main view
    bool browser = false;     // no window: the panel is served to the user's default browser
    bool hidden = false;      // started at logon: the window "main" is made hidden, the tray shows
    // An organiser's join file to offer in the settings form (`--join FILE`, "Open with", a
    // double click); a copy that already runs is handed it.
    std::optional<std::filesystem::path> join_file;
};

// Runs the program on the calling (main) thread until "Quitter" or a fatal error. Returns the
// process exit code: 0 after "Quitter" or after handing over to a copy that already runs, 1 after
// a fatal error (already printed on standard error).
int run_desktop(int argc, char** argv, const ShellOptions& options);

}  // namespace zorvex::shell
