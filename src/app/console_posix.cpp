#include "console.hpp"

namespace zorvex::cli {

// A POSIX program always has the streams its parent gave it.
void use_parent_console() noexcept {}

}  // namespace zorvex::cli
