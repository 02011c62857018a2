#pragma once
// Opens the window: loads the desktop module that lies beside the executable (in a build) or in
// the program's library folder (once installed) and runs it on the calling thread.

#include <string>

namespace zorvex {

// Returns only on failure, with the exit status to end with (the reason already printed).
// `hidden`: the tray icon only, the window hidden until asked for (a start at logon).
// `join_file`: an organiser's join file to offer in the settings form ("" for none).
int run_desktop_module(int argc, char** argv, bool dev_server, bool automation, bool browser,
                       bool hidden, const std::string& join_file);

}  // namespace zorvex
