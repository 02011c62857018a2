// The Windows desktop program is linked into the executable: the system libraries it needs are
// loaded by every Windows program anyway, so there is nothing to gain from loading it on demand.
// The page is in the window on the system's web view, or in the browser when there is none (or
// with --browser).

#include <cstdio>

#include "console.hpp"
#include "desktop_loader.hpp"
#include "no_window_win.hpp"
#include "zorvex/backend/appwrite.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/shell/app.hpp"

namespace zorvex {

int run_desktop_module(int argc, char** argv, bool dev_server, bool automation, bool browser,
                       bool hidden, const std::string& join_file) {
    if (automation) {
        cli::use_parent_console();
        platform::write_stderr(kNoWindowRefusal);
        return 2;
    }
    shell::ShellOptions options;
    options.dev_server = dev_server;
    options.browser = browser;
    options.hidden = hidden;
    if (!join_file.empty()) options.join_file = platform::path_from_text(join_file);
    // Set up once on this thread, before any watcher thread may make a request.
    const backend::TransportScope transport;
    return shell::run_desktop(argc, argv, options);
}

}  // namespace zorvex
