#include "zorvex/config/debug_log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "find_upward.hpp"
#include "zorvex/config/platform.hpp"
#include "zorvex/config/text_file.hpp"

namespace zorvex::config {
namespace {

// Holds simultaneous appends apart so that two lines never interleave in the file.
std::mutex& file_mutex() {
    static std::mutex m;
    return m;
}

// "[hh:mm:ss.mmm] " in local time, milliseconds truncated.
std::string time_prefix() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto since_epoch = now.time_since_epoch();
    const auto secs = duration_cast<seconds>(since_epoch);
    auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.count());
    if (millis < 0) millis = 0;  // clocks before 1970 are not worth a negative field
    const std::tm local = local_time(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%02d:%02d:%02d.%03d] ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    return buf;
}

// The message as it goes into the file: unchanged, except that every line after a line break
// starts with a tab, so a value holding "\n[12:00:00.000] " cannot pass for a line of its own.
void append_message(std::string& line, std::string_view message) {
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        line.push_back(c);
        const bool line_break = c == '\n' || (c == '\r' && (i + 1 == message.size() ||
                                                            message[i + 1] != '\n'));
        if (line_break) line.push_back('\t');
    }
}

}  // namespace

std::filesystem::path debug_log_path(const std::optional<std::filesystem::path>& executable) {
    const std::filesystem::path relative = "watcher_debug.log";
    if (!executable || !executable->has_parent_path()) return relative;
    if (auto settings = detail::find_upward(executable->parent_path(), "watcher.config.json", 6)) {
        return settings->parent_path() / "watcher_debug.log";
    }
    return relative;
}

void debug_log(std::string_view message) noexcept {
    try {
        const auto path = debug_log_path(executable_path());
        std::string line = time_prefix();
        append_message(line, message);
        line.push_back('\n');
        std::lock_guard lock(file_mutex());
        (void)append_to_file(path, line);
    } catch (...) {
        // Losing the file line is all a failure may cost; the echo below still goes out.
    }
    try {
        // The terminal gets no raw control character from a value that came from outside.
        std::string echo = "[watcher] " + escape_controls(message);
        echo.push_back('\n');
        write_stderr(echo);
    } catch (...) {
    }
}

}  // namespace zorvex::config
