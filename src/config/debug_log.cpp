#include "zorvex/config/debug_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "find_upward.hpp"
#include "zorvex/config/platform.hpp"

namespace zorvex::config {
namespace {

// Holds simultaneous appends apart so that two lines never interleave in the file.
std::mutex& file_mutex() {
    static std::mutex m;
    return m;
}

// Writes all of `data`, retrying short writes and interrupted calls; gives up on any error.
void write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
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
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) local = std::tm{};
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%02d:%02d:%02d.%03d] ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    return buf;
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
        line.append(message);
        line.push_back('\n');
        {
            std::lock_guard lock(file_mutex());
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                write_all(fd, line.data(), line.size());
                ::close(fd);
            }
        }
    } catch (...) {
        // Losing the file line is all a failure may cost; the echo below still goes out.
    }
    try {
        std::string echo = "[watcher] ";
        echo.append(message);
        echo.push_back('\n');
        // One write per line keeps echoes of different threads apart.
        write_all(STDERR_FILENO, echo.data(), echo.size());
    } catch (...) {
    }
}

}  // namespace zorvex::config
