// The machine's facts for the emulator's rules, on systems with /proc.
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "zorvex/config/log_folders.hpp"

namespace zorvex::config {
namespace {

namespace fs = std::filesystem;

// A busy machine runs a few thousand processes; past this many /proc is not read further.
constexpr std::size_t max_processes = 32'768;
constexpr std::size_t max_programs = 16;

const char* env_value(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

bool is_number(const std::string& name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The folders of the user's running emulators: /proc/N/exe can be read only for one's own
// processes, which are the ones that matter.
std::vector<fs::path> running_emulator_dirs() {
    std::vector<fs::path> dirs;
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    std::size_t seen = 0;
    for (; !ec && it != fs::directory_iterator() && seen < max_processes; it.increment(ec)) {
        ++seen;
        const std::string name = it->path().filename().string();
        if (!is_number(name)) continue;
        std::error_code link_error;
        const fs::path exe = fs::read_symlink(it->path() / "exe", link_error);
        if (link_error) continue;
        const auto file = exe.filename();
        if (file != "Ryujinx" && file != "Ryujinx.Ava") continue;
        const fs::path dir = exe.parent_path();
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
        if (dirs.size() >= max_programs) break;
    }
    return dirs;
}

}  // namespace

EmulatorEnvironment current_emulator_environment() {
    EmulatorEnvironment env;
    try {
        env.running_program_dirs = running_emulator_dirs();
    } catch (const std::exception&) {
        // Out of memory while listing processes: no running emulator is known.
    }
    try {
        env.picked_program_dir = remembered_program_dir();
    } catch (const std::exception&) {
        // Out of memory: no folder is remembered.
    }
    if (const char* home = env_value("HOME")) env.home = fs::path(home);
    if (const char* xdg = env_value("XDG_CONFIG_HOME");
        xdg != nullptr && fs::path(xdg).is_absolute()) {
        env.app_data = fs::path(xdg);
    } else if (env.home) {
        env.app_data = *env.home / ".config";
    }
    return env;
}

}  // namespace zorvex::config
