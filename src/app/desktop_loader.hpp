#pragma once
// Opens the window: loads the desktop module that lies beside the executable (in a build) or in
// the program's library folder (once installed) and runs it on the calling thread.

namespace zorvex {

// Returns only on failure, with the exit status to end with (the reason already printed).
int run_desktop_module(int argc, char** argv, bool dev_server, bool automation, bool browser);

}  // namespace zorvex
