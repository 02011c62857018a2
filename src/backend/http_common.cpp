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

bool has_control_character(std::string_view value) {
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace zorvex::backend::detail
