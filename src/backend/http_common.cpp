// What the transports share, so both editions treat header values and error texts alike.

#include "http.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace zorvex::backend::detail {

std::chrono::seconds retry_after_seconds(std::string_view value,
                                         std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // delay-seconds: digits alone. Nine of them is over thirty years; anything longer is noise.
    if (!value.empty() && value.size() <= 9 &&
        value.find_first_not_of("0123456789") == std::string_view::npos) {
        long long count = 0;
        std::from_chars(value.data(), value.data() + value.size(), count);
        return seconds(count);
    }
    // An HTTP date, in the one form senders use: "Sun, 06 Nov 1994 08:49:37 GMT".
    if (value.size() != 29 || value.substr(25) != " GMT") return seconds(0);
    const std::string text(value);
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month_name[4] = {};
    if (std::sscanf(text.c_str(), "%*3c, %2d %3c %4d %2d:%2d:%2d GMT", &day, month_name, &year, &hour,
                    &minute, &second) != 6) {
        return seconds(0);
    }
    constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned month = 0;
    while (month < months.size() && months[month] != std::string_view(month_name, 3)) ++month;
    const year_month_day date{std::chrono::year(year), std::chrono::month(month + 1),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (month == months.size() || !date.ok() || hour > 23 || minute > 59 || second > 60) {
        return seconds(0);
    }
    const auto at = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    return at > now ? ceil<seconds>(at - now) : seconds(0);
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::optional<std::string> refused_header(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        for (unsigned char c : value) {
            if (c < 0x20 || c == 0x7F) {
                return "invalid value for header " + name + ": control character not allowed";
            }
        }
    }
    return std::nullopt;
}

}  // namespace zorvex::backend::detail
