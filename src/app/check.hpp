#pragma once
// `zorvex-client --check`: checks the settings, the log folder and the backend once, one line per
// check on stdout, without starting the watcher and without creating anything in the backend.

namespace zorvex::cli {

// 0 when every check passes, 1 otherwise. Main thread only: it sets the HTTP transport up.
int run_check();

}  // namespace zorvex::cli
