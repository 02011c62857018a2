/*
 * Serialises JSON so that it can stand inside script text, and wraps an event in a call to the
 * relay's function. The envelope and the delivery script share one escaping pass over the finished
 * JSON text.
 */
#include "zorvex/shell/event_script.hpp"

namespace zorvex::shell {

std::string script_safe_json(const nlohmann::json& value) {
    // Payloads carry file names and log text, so invalid UTF-8 must not throw here.
    const std::string raw = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // In JSON this pair can occur only inside a string, where "\/" reads back as "/", so the
        // value stays the same.
        if (c == '<' && i + 1 < raw.size() && raw[i + 1] == '/') {
            out += "<\\/";
            ++i;
        } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
                   (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
            // In UTF-8 the two separators are E2 80 A8 and E2 80 A9. Other characters starting
            // with E2, such as "…" (E2 80 A6), are copied unchanged.
            out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string event_envelope_json(std::string_view event, std::string_view payload) {
    nlohmann::json envelope = nlohmann::json::object();
    envelope["event"] = std::string(event);
    envelope["payload"] = std::string(payload);
    return script_safe_json(envelope);
}

std::string event_delivery_script(std::string_view event, std::string_view payload) {
    return std::string(kRelayDeliverFunction) + "(" + event_envelope_json(event, payload) + ");";
}

}  // namespace zorvex::shell
