// --autostart: what is asked and what is said; the recording itself is per platform.

#include "autostart.hpp"

#include "zorvex/config/platform.hpp"
#include "zorvex/config/text_file.hpp"

namespace zorvex::cli {

namespace {

std::string state_text(const AutostartState& state) {
    if (!state.on) return "autostart: off\n";
    // The command comes from a file or the registry that anything may have written.
    return "autostart: on\n  where: " + config::escape_controls(state.where) +
           "\n  starts: " + config::escape_controls(state.command) + "\n";
}

}  // namespace

int run_autostart(std::string_view action) {
    Result<AutostartState> state = Error{};
    if (action == "status") {
        state = read_autostart();
    } else if (action == "on" || action == "off") {
        state = write_autostart(action == "on");
    } else {
        config::write_stderr("zorvex-client: --autostart needs on, off or status\n");
        return 2;
    }
    if (!state) {
        config::write_stderr("zorvex-client: autostart: " + state.error() + "\n");
        return 1;
    }
    return config::write_stdout(state_text(state.value())) ? 0 : 1;
}

}  // namespace zorvex::cli
