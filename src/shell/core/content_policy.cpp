/*
 * Composes the content security policy as one string, through a helper that appends a directive's
 * name and sources and puts the separator before every directive but the first.
 */
#include "zorvex/shell/content_policy.hpp"

#include <initializer_list>
#include <string_view>

#include "zorvex/shell/identity.hpp"

namespace zorvex::shell {

namespace {

void directive(std::string& out, std::string_view name,
               std::initializer_list<std::string_view> sources) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto source : sources) {
        out += ' ';
        out += source;
    }
}

}  // namespace

std::string content_security_policy(const PolicyOrigins& o) {
    // An https source does not cover wss connections, so connect-src needs this entry besides the
    // website's origin.
    const std::string websocket = "wss://" + host_of(o.website);
    std::string policy;
    // A directive below replaces this one for its kind of load instead of adding to it, so shared
    // origins are repeated there.
    directive(policy, "default-src", {"'self'", o.website, o.backend, o.font_css, o.font_file});
    directive(policy, "script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'"});
    directive(policy, "style-src", {"'self'", "'unsafe-inline'", o.font_css});
    directive(policy, "frame-src", {o.website});
    directive(policy, "img-src", {"'self'", o.website, o.backend, "data:", "blob:"});
    directive(policy, "connect-src", {"'self'", o.website, o.backend, websocket});
    directive(policy, "font-src", {"'self'", o.font_file, "data:"});
    return policy;
}

}  // namespace zorvex::shell
