// --help of the Linux edition: the window, its development and automation modes, signals.
#include "cli.hpp"

namespace zorvex::cli {

// The returned pointer is to a string literal, so it stays valid for the whole run and nobody
// frees it. main.cpp calls this while initialising its global kUsage, before main starts, so the
// body must not rely on other globals being set up.
const char* usage_text() {
    // Adjacent literals join into one, so a printed line ends only at \n and a piece without one
    // needs its trailing space. Descriptions start after 21 characters: two of indent, then the
    // option padded to 19. An option too long for that, such as --join with --player, has its
    // description start on the next line.
    return "Usage: zorvex-client [OPTION]\n"
           "Watches the emulator's log folder and uploads each finished race to the tournament "
           "backend.\n"
           "\n"
           "  (no option)        open the window and the tray icon\n"
           "  --headless         run the watcher without window or tray; events go to stdout as "
           "JSON\n"
           "                     lines; SIGINT or SIGTERM (Ctrl-C or Ctrl-Break) stops it\n"
           "  --check            check the settings, the log folder and the backend, one line "
           "each\n"
           "  --parse-log FILE   print the request body each race in FILE would be uploaded with\n"
           "  --join FILE --player NAME\n"
           "                     save the tournament's settings from the organiser's join FILE,\n"
           "                     with NAME as the player's name; without --player the window\n"
           "                     opens the settings form on FILE\n"
           "  --autostart on|off|status\n"
           "                     start the program in the tray at logon, or not; status says "
           "which\n"
           "  --browser          show the panel in the default web browser instead of a window\n"
           "  --dev              load the page from the development server at "
           "http://localhost:5173\n"
           "  --automation       let a WebDriver session control the window (used by the tests)\n"
           "  --hidden           start with the window hidden; the tray icon shows it (at logon)\n"
           "  --help             show this help\n"
           "  --version          show the version\n"
           "\n"
           "One copy watches at a time: while one does, --headless ends with status 2.\n";
}

}  // namespace zorvex::cli
