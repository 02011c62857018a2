#pragma once
// Calendar times of a race: the emulator's yyyyMMddHHmmss log times and the UTC text of a
// document's creation. Pure functions on the proleptic Gregorian calendar, safe on any thread;
// only now_unix_nanoseconds reads the clock.

#include <cstdint>
#include <optional>
#include <string>

namespace zorvex::watcher {

// A calendar date and time read from 14 decimal digits yyyyMMddHHmmss.
struct LogTime {
    int year, month, day, hour, minute, second;
    bool operator==(const LogTime&) const = default;
};
std::optional<LogTime> parse_log_time(std::int64_t value);

// Seconds since 1970-01-01T00:00:00 UTC of a time read by parse_log_time, taken as UTC.
std::int64_t seconds_of(const LogTime& t) noexcept;

// The system clock, in nanoseconds since 1970-01-01T00:00:00 UTC.
std::int64_t now_unix_nanoseconds();

// RFC 3339 UTC text with "+00:00" and a fraction of none, 3, 6 or 9 digits.
std::string format_created_at(std::int64_t unix_nanoseconds);

}  // namespace zorvex::watcher
