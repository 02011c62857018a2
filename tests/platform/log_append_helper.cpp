// A second process for the debug-log tests: appends COUNT lines "WHO:i:" padded with dots to
// the log at PATH, with ROTATE_ABOVE as the size limit, and exits 0 when every one was written.
//   log_append_helper PATH WHO COUNT ROTATE_ABOVE

#include <cstdint>
#include <string>

#include "zorvex/platform/system.hpp"

int main(int argc, char** argv) {
    using namespace zorvex::platform;
    const auto args = command_line_arguments(argc, argv);
    if (args.size() != 4) return 2;
    const auto path = path_from_text(args[0]);
    const int count = std::stoi(args[2]);
    const std::uint64_t rotate_above = std::stoull(args[3]);
    for (int i = 0; i < count; ++i) {
        std::string line = args[1] + ":" + std::to_string(i) + ":";
        line.resize(120, '.');
        line.push_back('\n');
        if (!append_to_log(path, line, rotate_above)) return 1;
    }
    return 0;
}
