#include "check.hpp"

#include <string>

#include "check_webview.hpp"
#include "zorvex/backend/appwrite.hpp"
#include "zorvex/config/watch_config.hpp"
#include "zorvex/control/settings_check.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::cli {
namespace {

// One line per check, written as soon as it is known. Nothing from outside reaches the terminal
// raw; the check library has masked the key already.
void print_line(const control::CheckLine& line) {
    const std::string text = line.warning  ? "⚠ " + line.text
                             : line.passed ? "✅ " + line.text
                                           : "❌ " + line.text + " — " + line.hint;
    (void)platform::write_stdout(platform::escape_controls(text) + "\n");
}

}  // namespace

int run_check() {
    check_web_view_runtime();
    bool failed = false;
    const control::CheckOutput out = [&](const control::CheckLine& line) {
        if (!line.passed) failed = true;
        print_line(line);
    };
    const auto cfg = control::check_settings_file(config::current_config_environment(), out);
    if (!cfg) return 1;
    control::check_log_folder(*cfg, out);
    if (config::short_api_key(cfg->appwrite_api_key)) {
        (void)control::check_backend(*cfg, out);
        return 1;
    }
    const backend::TransportScope transport;
    (void)control::check_backend(*cfg, out);
    return failed ? 1 : 0;
}

}  // namespace zorvex::cli
