// zorvex-client: wires the command-line modes and the desktop shell together.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli.hpp"

#ifdef ZORVEX_HAVE_SHELL
#include "zorvex/backend/appwrite.hpp"
#include "zorvex/shell/app.hpp"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: zorvex-client [OPTION]\n"
    "Watches the emulator's log folder and uploads each finished race to the tournament backend.\n"
    "\n"
    "  (no option)        open the window and the tray icon\n"
    "  --headless         run the watcher without window or tray; events go to stdout as JSON\n"
    "                     lines; SIGINT or SIGTERM stops it\n"
    "  --parse-log FILE   print the request body each race in FILE would be uploaded with\n"
    "  --dev              load the page from the development server at http://localhost:5173\n"
    "  --automation       let a WebDriver session control the window (used by the tests)\n"
    "  --help             show this help\n"
    "  --version          show the version\n";

}  // namespace

int main(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (first == "--version") {
        std::puts("zorvex-client " ZORVEX_VERSION);
        return 0;
    }
    if (first == "--parse-log") {
        if (argc != 3) {
            std::fputs("zorvex-client: --parse-log needs exactly one FILE\n", stderr);
            return 2;
        }
        return zorvex::cli::parse_log(argv[2]);
    }
    if (first == "--headless") {
        if (argc != 2) {
            std::fputs("zorvex-client: --headless takes no argument\n", stderr);
            return 2;
        }
        return zorvex::cli::run_headless();
    }
#ifdef ZORVEX_HAVE_SHELL
    zorvex::shell::ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--dev") options.dev_server = true;
        if (arg == "--automation") options.automation = true;
    }
    // Set up once on this thread, before any watcher thread may make a request.
    const zorvex::backend::TransportScope transport;
    const int status = zorvex::shell::run_desktop(argc, argv, options);
    // "Quitter" does not wait for a watcher run that is still scanning or uploading: end the
    // process here, before static destructors could run under its feet.
    std::fflush(nullptr);
    std::_Exit(status);
#else
    if (argc > 1) {
        std::fprintf(stderr, "zorvex-client: unknown option %s\n%s", argv[1], kUsage);
        return 2;
    }
    std::fputs("zorvex-client: built without the desktop shell; use --headless\n", stderr);
    return 2;
#endif
}
