// --autostart: what is asked and what is said; the recording itself is per platform.

#include "autostart.hpp"

#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::cli {

namespace {

std::string state_text(const AutostartState& state) {
    if (!state.on && state.why.empty()) return "autostart: off\n";
    // The command and the reason come from a file or the registry that anything may have written.
    std::string text = state.on       ? "autostart: on\n"
                       : state.broken ? "autostart: broken\n"
                                      : "autostart: off\n";
    text += "  where: " + platform::escape_controls(state.where) + "\n";
    if (!state.command.empty()) {
        text += "  starts: " + platform::escape_controls(state.command) + "\n";
    }
    if (!state.why.empty()) text += "  why: " + platform::escape_controls(state.why) + "\n";
    return text;
}

}  // namespace

int run_autostart(std::string_view action) {
    Result<AutostartState> state = Error{};
    if (action == "status") {
        state = read_autostart();
    } else if (action == "on" || action == "off") {
        state = write_autostart(action == "on");
    } else {
        platform::write_stderr("zorvex-client: --autostart needs on, off or status\n");
        return 2;
    }
    if (!state) {
        // The reason may name a path, which may hold anything.
        platform::write_stderr(
            "zorvex-client: autostart: " + platform::escape_controls(state.error()) + "\n");
        return 1;
    }
    return platform::write_stdout(state_text(state.value())) ? 0 : 1;
}

}  // namespace zorvex::cli
