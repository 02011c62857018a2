// zorvex-client: wires the command-line modes and the desktop shell together.

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "autostart.hpp"
#include "check.hpp"
#include "cli.hpp"
#include "console.hpp"
#include "zorvex/platform/system.hpp"

#ifdef ZORVEX_HAVE_SHELL
#include "desktop_loader.hpp"
#endif

namespace {

const char* const kUsage = zorvex::cli::usage_text();

// A command line the program cannot follow. The same bytes on every platform: a C stream in text
// mode would end each line with CR LF on Windows.
int usage_error(std::string_view text) {
    zorvex::platform::write_stderr(text);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = zorvex::platform::command_line_arguments(argc, argv);
    // A view of the argument itself: "" : args[0] would make a temporary string to point into.
    const std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
    // The desktop program takes no console: a Ctrl-C in the one it was started from must not
    // end it. The command-line modes write to it.
    // A file handed over by "Open with", a double click or a drop on the program's icon is taken
    // as an organiser's join file: the settings form shows what it would set and asks.
    // `--join FILE` alone does the same in the window; with `--player NAME` it is the command
    // line's own join.
    const auto is_file = [](std::string_view arg) { return !arg.empty() && arg[0] != '-'; };
    const bool desktop = args.empty() || first == "--browser" || first == "--dev" ||
                         first == "--automation" || first == zorvex::cli::kHiddenOption ||
                         (first == "--join" && args.size() == 2) || is_file(first);
    if (!desktop) zorvex::cli::use_parent_console();
    // The same bytes on every platform: no line-end translation on the way out.
    if (first == "--help" || first == "-h") {
        return zorvex::platform::write_stdout(kUsage) ? 0 : 1;
    }
    if (first == "--version") {
        return zorvex::platform::write_stdout("zorvex-client " ZORVEX_VERSION "\n") ? 0 : 1;
    }
    if (first == "--parse-log") {
        if (args.size() != 2) {
            return usage_error("zorvex-client: --parse-log needs exactly one FILE\n");
        }
        return zorvex::cli::parse_log(args[1]);
    }
    if (first == "--check") {
        if (args.size() != 1) {
            return usage_error("zorvex-client: --check takes no argument\n");
        }
        return zorvex::cli::run_check();
    }
    if (first == "--join" && !desktop) {
        if (args.size() != 4 || args[2] != "--player") {
            return usage_error("zorvex-client: --join needs a FILE and --player NAME\n");
        }
        return zorvex::cli::run_join(args[1], args[3]);
    }
    if (first == "--autostart") {
        if (args.size() != 2) {
            return usage_error("zorvex-client: --autostart needs on, off or status\n");
        }
        return zorvex::cli::run_autostart(args[1]);
    }
    if (first == "--headless") {
        if (args.size() != 1) {
            return usage_error("zorvex-client: --headless takes no argument\n");
        }
        return zorvex::cli::run_headless();
    }
#ifdef ZORVEX_HAVE_SHELL
    bool dev_server = false;
    bool automation = false;
    bool browser = false;
    bool hidden = false;
    std::string join_file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--join") {
            if (i + 1 == args.size() || !join_file.empty()) {
                return usage_error("zorvex-client: --join needs exactly one FILE\n");
            }
            join_file = args[++i];
        } else if (arg == "--dev") {
            dev_server = true;
        } else if (arg == "--automation") {
            automation = true;
        } else if (arg == "--browser") {
            browser = true;
        } else if (arg == zorvex::cli::kHiddenOption) {
            hidden = true;
        } else if (!is_file(arg)) {
            zorvex::cli::report_usage_error("zorvex-client: unknown option " + arg + "\n" + kUsage);
            return 2;
        } else if (join_file.empty()) {
            join_file = arg;  // the first file handed over; any others are not join files
        }
    }
    return zorvex::run_desktop_module(argc, argv, dev_server, automation, browser, hidden,
                                      join_file);
#else
    if (first == "--join") {
        return usage_error("zorvex-client: --join needs a FILE and --player NAME\n");
    }
    if (!args.empty()) {
        return usage_error("zorvex-client: unknown option " + args[0] + "\n" + kUsage);
    }
    return usage_error("zorvex-client: built without the desktop shell; use --headless\n");
#endif
}
