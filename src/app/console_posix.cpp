
#include "console.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::cli {

// A POSIX program always has the streams its parent gave it.
void use_parent_console() noexcept {}

void report_usage_error(const std::string& text) noexcept {
    platform::write_stderr(text);
}

}  // namespace zorvex::cli
