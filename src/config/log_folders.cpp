#include "zorvex/config/log_folders.hpp"

namespace zorvex::config {

EmulatorEnvironment current_emulator_environment() {
    return {};
}

std::vector<LogFolder> emulator_log_folders(const EmulatorEnvironment&) {
    return {};
}
std::vector<LogFolder> emulator_log_folders() {
    return emulator_log_folders(current_emulator_environment());
}

std::optional<LogFolder> found_log_folder(const EmulatorEnvironment& env) {
    for (auto& folder : emulator_log_folders(env)) {
        if (folder.exists) return folder;
    }
    return std::nullopt;
}
std::optional<LogFolder> found_log_folder() {
    return found_log_folder(current_emulator_environment());
}

std::vector<std::string> emulator_switch_warnings(const EmulatorEnvironment&) {
    return {};
}
std::vector<std::string> emulator_switch_warnings() {
    return emulator_switch_warnings(current_emulator_environment());
}

}  // namespace zorvex::config
