#pragma once
// What every credential store refuses before it asks the system: texts that are too long, not
// UTF-8, or hold a NUL, and an empty secret. Written once for each store's file.

#include <string>
#include <string_view>

#include "zorvex/platform/credential_store.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::platform::detail {

inline Status check_credential_text(std::string_view what, std::string_view text,
                                    std::size_t limit) {
    if (text.size() > limit) {
        return Error{"the credential " + std::string(what) + " is too long (" +
                     std::to_string(text.size()) + " bytes, at most " + std::to_string(limit) +
                     ")"};
    }
    if (!is_valid_utf8(text) || text.find('\0') != std::string_view::npos) {
        return Error{"the credential " + std::string(what) + " is not UTF-8 text"};
    }
    return success();
}

inline Status check_credential_target(std::string_view target) {
    if (target.empty()) return Error{"the credential target is empty"};
    return check_credential_text("target", target, kMaxTargetBytes);
}

inline Status check_credential_entry(std::string_view target, std::string_view label,
                                     std::string_view secret) {
    if (auto t = check_credential_target(target); !t) return t;
    if (auto l = check_credential_text("label", label, kMaxTargetBytes); !l) return l;
    if (secret.empty()) return Error{"an empty secret is not kept"};
    return check_credential_text("secret", secret, kMaxSecretBytes);
}

}  // namespace zorvex::platform::detail
