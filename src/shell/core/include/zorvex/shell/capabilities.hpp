#pragma once
// Which functions page script of a window may call: the capability file's grants.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zorvex/platform/result.hpp"

namespace zorvex::shell {

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;          // window labels the grants apply to
    std::set<std::string, std::less<>> allow;  // function names page script may call

    bool allows(std::string_view window, std::string_view function) const;
};

// Reads a capability text: {"identifier": "...", "windows": [...], "allow": [...]}. Unknown
// members are an error, so a misspelt key cannot silently grant or drop something.
Result<Capability> parse_capability(std::string_view json_text);

// "Command {function} not allowed by ACL"
std::string refusal_text(std::string_view function);

}  // namespace zorvex::shell
