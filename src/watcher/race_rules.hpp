#pragma once
// What makes an entry a race and what names it: the finished-race rule, the race key and the race
// time. Internal to the watcher; pure functions, safe on any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "zorvex/config/watch_config.hpp"

namespace zorvex::watcher {

// The text a text field reads as when the entry lacks it.
inline constexpr std::string_view kUnknown = "Unknown";

// The finished-race rule, one test per value, so that a reader may stop at the first value that
// fails: a race of mode Local or Offline that ended with "Finish", has an end time, a course and
// a rank.
constexpr bool is_race_mode(std::string_view mode) noexcept {
    return mode == "Local" || mode == "Offline";
}
constexpr bool is_finish(std::string_view finish_reason) noexcept {
    return finish_reason == "Finish";
}
constexpr bool has_end_time(std::int64_t end_time) noexcept {
    return end_time >= 1;
}
constexpr bool is_known_course(std::string_view course) noexcept {
    return course != kUnknown;
}
constexpr bool has_rank(std::int64_t rank) noexcept {
    return rank >= 1;
}
constexpr bool is_finished_race(std::string_view mode, std::string_view finish_reason,
                                std::int64_t end_time, std::string_view course,
                                std::int64_t rank) noexcept {
    return is_race_mode(mode) && is_finish(finish_reason) && has_end_time(end_time) &&
           is_known_course(course) && has_rank(rank);
}

// A race's key: the tournament, the end time as written in the log, the course and the player,
// joined by '-'.
std::string race_key(const config::WatchConfig& cfg, std::string_view end_time_raw,
                     std::string_view course);

// The race time in milliseconds: from the two log times when both read as dates and the end
// comes later, else from RunTimeFrame (0 when that gives none).
std::int64_t race_time_ms(std::int64_t begin_time, std::int64_t end_time,
                          std::int64_t run_time_frames) noexcept;

}  // namespace zorvex::watcher
