/*
 * Turns the capability text into a window's grants and answers whether a given window may call a
 * given function. Parsing is strict: a wrong type, an empty name, an unknown member or a missing
 * window list ends it with an error text, so a capability is returned only after the whole object
 * has been read.
 */
#include "zorvex/shell/capabilities.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zorvex::shell {

// Both names must match exactly; there are no wildcards, and an empty allow set refuses every
// function.
bool Capability::allows(std::string_view window, std::string_view function) const {
    return std::find(windows.begin(), windows.end(), window) != windows.end() &&
           allow.find(function) != allow.end();
}

std::string refusal_text(std::string_view function) {
    return "Command " + std::string(function) + " not allowed by ACL";
}

namespace {

Result<std::vector<std::string>> string_list(const nlohmann::json& value, std::string_view key) {
    if (!value.is_array())
        return Error{"capability member \"" + std::string(key) + "\" must be a list"};
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
            return Error{"capability member \"" + std::string(key) +
                         "\" must hold non-empty texts only"};
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

Result<Capability> parse_capability(std::string_view json_text) {
    const auto doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    // With exceptions turned off, bad JSON comes back as a discarded value, which has to be caught
    // before the value is used.
    if (doc.is_discarded()) return Error{"capability file is not valid JSON"};
    if (!doc.is_object()) return Error{"capability file must hold an object"};

    Capability capability;
    for (const auto& [key, value] : doc.items()) {
        if (key == "identifier" || key == "description") {
            if (!value.is_string())
                return Error{"capability member \"" + key + "\" must be a text"};
            if (key == "identifier") capability.identifier = value.get<std::string>();
        } else if (key == "windows" || key == "allow") {
            auto list = string_list(value, key);
            if (!list) return Error{list.error()};
            if (key == "windows") {
                capability.windows = std::move(list).value();
            } else {
                capability.allow.insert(list.value().begin(), list.value().end());
            }
        } else {
            return Error{"unknown capability member \"" + key + "\""};
        }
    }
    // Only the windows are required. A text without "allow", or with an empty list there, parses
    // well and grants nothing.
    if (capability.windows.empty()) return Error{"capability names no window"};
    return capability;
}

}  // namespace zorvex::shell
