/*
 * Converts between packed decimal log times, calendar fields and Unix time, and writes Unix
 * nanoseconds as text with a "+00:00" offset. A log value goes through parse_log_time() first,
 * whose checked fields seconds_of() relies on. The functions share no state.
 */
#include "zorvex/watcher/civil_time.hpp"

#include <chrono>
#include <cstring>

namespace zorvex::watcher {
namespace {

// Fills from the right with leading zeros, so 7 at width 3 gives "007". Digits beyond the width
// are lost, and no terminator is written.
inline char* put_digits(char* out, std::uint64_t value, int width) noexcept {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

}  // namespace

std::optional<LogTime> parse_log_time(std::int64_t value) {
    // Exactly fourteen digits, so the year lies between 1000 and 9999 and no field can be
    // negative.
    if (value < 10'000'000'000'000 || value > 99'999'999'999'999) return std::nullopt;
    LogTime t{};
    // Peels two digits at a time off the right: 20240229123456 gives 56, 34, 12, 29, 2 and then
    // 2024.
    t.second = static_cast<int>(value % 100);
    value /= 100;
    t.minute = static_cast<int>(value % 100);
    value /= 100;
    t.hour = static_cast<int>(value % 100);
    value /= 100;
    t.day = static_cast<int>(value % 100);
    value /= 100;
    t.month = static_cast<int>(value % 100);
    t.year = static_cast<int>(value / 100);
    if (t.month < 1 || t.month > 12 || t.hour > 23 || t.minute > 59 || t.second > 59) {
        return std::nullopt;
    }
    // The calendar knows each month's length, leap years included.
    const std::chrono::year_month_day date{std::chrono::year{t.year},
                                           std::chrono::month{static_cast<unsigned>(t.month)},
                                           std::chrono::day{static_cast<unsigned>(t.day)}};
    // Refuses days such as 0 or 29 February 2023.
    if (!date.ok()) return std::nullopt;
    return t;
}

// Counts the fields as UTC: 1970-01-02 00:01:05 gives 86465.
std::int64_t seconds_of(const LogTime& t) noexcept {
    using namespace std::chrono;
    const sys_days date =
        year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)};
    return (date + hours{t.hour} + minutes{t.minute} + seconds{t.second})
        .time_since_epoch()
        .count();
}

std::int64_t now_unix_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string format_created_at(std::int64_t unix_nanoseconds) {
    // Whole seconds and the fraction are split by hand: flooring the nanoseconds to days or
    // seconds in std::chrono would leave the 64-bit range near its ends.
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    std::int64_t seconds = unix_nanoseconds / kNsPerSecond;
    std::int64_t fraction = unix_nanoseconds % kNsPerSecond;
    // Division rounds towards zero, so times before 1970 need a borrow: -1 becomes second -1 with
    // fraction 999999999.
    if (fraction < 0) {
        fraction += kNsPerSecond;
        --seconds;
    }
    const std::chrono::sys_seconds at{std::chrono::seconds{seconds}};
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss in_day{at - day};

    // "yyyy-mm-ddThh:mm:ss" + ".fffffffff" + "+00:00"
    char buf[40];
    // Four digits suffice, as 64-bit nanoseconds reach only from 1677 to 2262.
    char* p = put_digits(buf, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
    *p++ = '-';
    p = put_digits(p, static_cast<unsigned>(date.month()), 2);
    *p++ = '-';
    p = put_digits(p, static_cast<unsigned>(date.day()), 2);
    *p++ = 'T';
    p = put_digits(p, static_cast<std::uint64_t>(in_day.hours().count()), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<std::uint64_t>(in_day.minutes().count()), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<std::uint64_t>(in_day.seconds().count()), 2);
    // Uses the shortest of three, six or nine digits that loses nothing: 500000000 gives ".500",
    // 250000 gives ".000250", 1500 gives ".000001500". A zero fraction is left out.
    if (fraction != 0) {
        *p++ = '.';
        const auto f = static_cast<std::uint64_t>(fraction);
        if (f % 1'000'000 == 0) {
            p = put_digits(p, f / 1'000'000, 3);
        } else if (f % 1'000 == 0) {
            p = put_digits(p, f / 1'000, 6);
        } else {
            p = put_digits(p, f, 9);
        }
    }
    std::memcpy(p, "+00:00", 6);
    p += 6;
    // At most 35 of the 40 characters are used.
    return std::string(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace zorvex::watcher
