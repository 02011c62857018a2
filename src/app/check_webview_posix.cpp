// The Linux window runs on WebKitGTK, a dependency of the package: there is nothing to look for.
#include "check_webview.hpp"

namespace zorvex::cli {

void check_web_view_runtime() {}

}  // namespace zorvex::cli
