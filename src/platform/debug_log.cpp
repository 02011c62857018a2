#include "zorvex/platform/debug_log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "zorvex/platform/find_upward.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::platform {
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

// The first line of a log that could not be renamed at its cap and was started anew instead.
std::string restart_note(std::string_view reason) {
    return time_prefix() +
           escape_controls("watcher_debug.log passed " + std::to_string(debug_log_limit >> 20) +
                           " MiB and could not be renamed to watcher_debug.log.1 (" +
                           std::string(reason) + "): started anew") +
           "\n";
}

// Said once per run: every line after it would only say it again.
std::atomic<bool> link_refusal_told{false};

}  // namespace

std::filesystem::path debug_log_path(const std::optional<std::filesystem::path>& executable) {
    const std::filesystem::path relative = "watcher_debug.log";
    if (!executable || !executable->has_parent_path()) return relative;
    if (auto settings = find_upward(executable->parent_path(), "watcher.config.json", 6)) {
        return settings->parent_path() / "watcher_debug.log";
    }
    return relative;
}

void debug_log(std::string_view message) noexcept {
    try {
        const std::string line(message);
        debug_log_lines(std::span(&line, 1));
    } catch (...) {
        // No memory even for the text: nothing can be written.
    }
}

void debug_log_lines(std::span<const std::string> messages) noexcept {
    if (messages.empty()) return;
    std::string file_text;
    std::string echo;
    try {
        const std::string prefix = time_prefix();
        for (const auto& message : messages) {
            // Every line of the file is one call's, starting with its time, and nothing in it can
            // run an escape sequence under `tail -f` or reorder what a viewer shows.
            const std::string text = escape_controls(message);
            file_text += prefix;
            file_text += text;
            file_text.push_back('\n');
            echo += "[watcher] ";
            echo += text;
            echo.push_back('\n');
        }
    } catch (...) {
        return;  // no memory even for the text: nothing can be written
    }
    try {
        const auto path = debug_log_path(executable_path());
        std::lock_guard lock(file_mutex());
        bool link = false;
        (void)append_to_log(path, file_text, debug_log_limit, restart_note, &link);
        if (link && !link_refusal_told.exchange(true)) {
            echo = "[watcher] " +
                   escape_controls(path_text(path) +
                                   " is a link: not followed, so the debug log is not written "
                                   "there; remove the link to have it back") +
                   "\n" + echo;
        }
    } catch (...) {
        // Losing the file lines is all a failure may cost; the echo below still goes out.
    }
    write_stderr(echo);
}

}  // namespace zorvex::platform
