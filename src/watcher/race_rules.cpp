#include "race_rules.hpp"

#include <limits>
#include <optional>

#include "zorvex/watcher/civil_time.hpp"

namespace zorvex::watcher {
namespace {

// RunTimeFrame counts frames at 60 per second. The product is formed in 128 bits so that a huge
// frame count cannot wrap; a result beyond 64 bits gives no race time at all.
std::int64_t ms_from_frames(std::int64_t frames) noexcept {
    if (frames < 1) return 0;
    __extension__ using wide = __int128;
    const wide ms = static_cast<wide>(frames) * 1000 / 60;
    if (ms > std::numeric_limits<std::int64_t>::max()) return 0;
    return static_cast<std::int64_t>(ms);
}

}  // namespace

std::string race_key(const config::WatchConfig& cfg, std::string_view end_time_raw,
                     std::string_view course) {
    std::string key;
    key.reserve(cfg.tournament_id.size() + end_time_raw.size() + course.size() +
                cfg.player_name.size() + 3);
    key.append(cfg.tournament_id)
        .append(1, '-')
        .append(end_time_raw)
        .append(1, '-')
        .append(course)
        .append(1, '-')
        .append(cfg.player_name);
    return key;
}

std::int64_t race_time_ms(std::int64_t begin_time, std::int64_t end_time,
                          std::int64_t run_time_frames) noexcept {
    std::optional<std::int64_t> from_times;
    if (begin_time >= 1 && end_time > begin_time) {
        const auto b = parse_log_time(begin_time);
        const auto e = parse_log_time(end_time);
        if (b && e) from_times = (seconds_of(*e) - seconds_of(*b)) * 1000;
    }
    return from_times ? *from_times : ms_from_frames(run_time_frames);
}

}  // namespace zorvex::watcher
