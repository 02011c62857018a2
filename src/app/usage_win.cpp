// --help of the Windows edition: the window on the system's web view (the browser where there is
// none), and the console's own stop requests. No WebDriver drives that web view: no --automation.
#include "cli.hpp"

namespace zorvex::cli {

// Defines the same function as the Linux edition's file, so a program can link only one of the
// two. main prints the text to stdout for --help, and to stderr after the complaint about an
// unknown option.
const char* usage_text() {
    // Nothing ties this list to the parsing in main, so a changed option has to be edited in both,
    // and in the Linux text too. --automation is left out here although main still accepts it:
    // run_desktop_module then prints kNoWindowRefusal and returns 2. The --hidden line has to
    // spell the option as kHiddenOption does, since main compares with that constant.
    return "Usage: zorvex-client [OPTION]\n"
           "Watches the emulator's log folder and uploads each finished race to the tournament "
           "backend.\n"
           "\n"
           "  (no option)        open the window and the tray icon (zorvex-client.exe); without\n"
           "                     the WebView2 runtime the panel opens in the default web browser\n"
           "  --headless         run the watcher without tray or panel; events go to stdout as "
           "JSON\n"
           "                     lines; Ctrl-C, Ctrl-Break or closing the console stops it\n"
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
           "  --browser          the tray icon, with the panel in the default web browser\n"
           "  --dev              load the page from the development server at "
           "http://localhost:5173\n"
           "  --hidden           start with the window hidden; the tray icon shows it (at logon)\n"
           "  --help             show this help\n"
           "  --version          show the version\n"
           "\n"
           "One copy watches at a time: while one does, --headless ends with status 2.\n";
}

}  // namespace zorvex::cli
