// What the transports share, so both editions treat header values and error texts alike.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdio>

#include "http.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::backend::detail {

// Tries the two forms in turn, telling them apart by content: up to nine digits alone are a delay
// and leave `now` unused, anything else must pass as a 29-character date. A value that fits
// neither gives 0 rather than an error, so a caller cannot tell a malformed value from a date
// already past. Spaces around the digits are not tolerated; on_header trims them before it stores
// the value.
std::chrono::seconds retry_after_seconds(std::string_view value,
                                         std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // delay-seconds: digits alone. Nine of them is over thirty years; anything longer is noise.
    if (!value.empty() && value.size() <= 9 &&
        value.find_first_not_of("0123456789") == std::string_view::npos) {
        long long count = 0;
        // The result code can go unchecked: the text is known to be one to nine digits, so the
        // largest count is 999999999, which fits.
        std::from_chars(value.data(), value.data() + value.size(), count);
        return seconds(count);
    }
    // An HTTP date, in the one form senders use: "Sun, 06 Nov 1994 08:49:37 GMT".
    if (value.size() != 29 || value.substr(25) != " GMT") return seconds(0);
    // sscanf needs a terminated string, which a string_view does not promise, so the value is
    // copied first.
    const std::string text(value);
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // %3c stores exactly three characters and no terminator, which is why the comparison further
    // down gives the length 3 itself.
    char month_name[4] = {};
    // Six conversions are counted, since the weekday is skipped by %*3c and never checked against
    // the date. A mismatch in the closing " GMT" would not lower the count, so the suffix test
    // above is what enforces it.
    if (std::sscanf(text.c_str(), "%*3c, %2d %3c %4d %2d:%2d:%2d GMT", &day, month_name, &year,
                    &hour, &minute, &second) != 6) {
        return seconds(0);
    }
    constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Ends as a zero-based index, or as 12 when no name matches; the match is case-sensitive.
    // "Nov" stops at 10, and the + 1 below makes it month 11.
    unsigned month = 0;
    while (month < months.size() && months[month] != std::string_view(month_name, 3)) ++month;
    const year_month_day date{std::chrono::year(year), std::chrono::month(month + 1),
                              std::chrono::day(static_cast<unsigned>(day))};
    // date.ok() turns down days the month does not have, such as 31 Feb, and must come before the
    // conversion to sys_days. A second of 60 is let through for leap seconds and counts as the
    // start of the next minute.
    if (month == months.size() || !date.ok() || hour > 23 || minute > 59 || second > 60) {
        return seconds(0);
    }
    const auto at = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    // Rounds up so that the wait never ends before the date: with 6.6 seconds left the answer is
    // 7, where truncation would give 6.
    return at > now ? ceil<seconds>(at - now) : seconds(0);
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each break character is replaced on its own, so the length stays the same and a "\r\n"
    // inside the text becomes two spaces. "a\r\nb\r\n" ends up as "a", two spaces and "b"; a text
    // of breaks alone ends up empty.
    for (char c : text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// perform calls this before it builds its header list and returns the text as its error. The first
// offending header ends the search, and an empty value passes.
std::optional<std::string> refused_header(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (platform::control_length(value, i, platform::Controls::c0_and_del) != 0) {
                return "invalid value for header " + name + ": control character not allowed";
            }
        }
    }
    return std::nullopt;
}

// Matches exact codes only, with no fallback to the class of the status, so 299 or the initial 0
// of HttpResponse lands in the default. The views point at string literals and stay valid after
// the call.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

}  // namespace zorvex::backend::detail
