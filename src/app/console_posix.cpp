#include <cstdio>

#include "console.hpp"

namespace zorvex::cli {

// A POSIX program always has the streams its parent gave it.
void use_parent_console() noexcept {}

void report_usage_error(const std::string& text) noexcept {
    std::fputs(text.c_str(), stderr);
}

}  // namespace zorvex::cli
