// The desktop program as a loadable module. The executable loads it only to open the window, so
// the command-line modes never pay for loading GTK and WebKitGTK, which takes longer than most
// of their work.

#include <cstdio>
#include <cstdlib>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/shell/app.hpp"

extern "C" __attribute__((visibility("default"))) int zorvex_run_desktop(int argc, char** argv,
                                                                         int dev_server,
                                                                         int automation,
                                                                         int browser, int hidden,
                                                                         const char* join_file) {
    zorvex::shell::ShellOptions options;
    options.dev_server = dev_server != 0;
    options.automation = automation != 0;
    options.browser = browser != 0;
    options.hidden = hidden != 0;
    if (join_file != nullptr && *join_file != '\0') options.join_file = join_file;
    // Set up once on this thread, before any watcher thread may make a request.
    const zorvex::backend::TransportScope transport;
    const int status = zorvex::shell::run_desktop(argc, argv, options);
    // "Quitter" does not wait for a watcher run that is still scanning or uploading: end the
    // process here, before static destructors could run under its feet.
    std::fflush(nullptr);
    std::_Exit(status);
}
