// What the transports share, so both editions treat header values and error texts alike.

#include "http.hpp"

namespace zorvex::backend::detail {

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
