/*
 * Holds the build-time values and takes URLs apart by plain text search, without validating them.
 * Host, origin and window title all rest on one helper that isolates the host and port.
 */
#include "zorvex/shell/identity.hpp"

namespace zorvex::shell {

const BuildSettings& build_settings() {
    // Built on the first call; the language makes that initialisation happen once even when
    // threads race for it.
    static const BuildSettings settings{ZORVEX_VERSION,       ZORVEX_APP_ID,
                                        ZORVEX_WEBSITE_URL,   ZORVEX_BACKEND_ORIGIN,
                                        ZORVEX_FONT_CSS_HOST, ZORVEX_FONT_FILE_HOST};
    return settings;
}

namespace {

// The part after "scheme://" up to the path, query or fragment, user info removed.
std::string_view authority_of(std::string_view url) {
    if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
        url.remove_prefix(scheme_end + 3);
    }
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    return url;
}

}  // namespace

std::string host_of(std::string_view url) {
    std::string_view authority = authority_of(url);
    if (!authority.empty() && authority.front() == '[') {  // an IPv6 literal keeps its brackets
        // "[::1]:8443" gives "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host
        // is empty.
        return std::string(authority.substr(0, authority.find(']') + 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

std::string origin_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    // No scheme is made up: "a.gg/x" gives "a.gg".
    if (scheme_end == std::string_view::npos) return std::string(authority_of(url));
    return std::string(url.substr(0, scheme_end + 3)) + std::string(authority_of(url));
}

std::string window_title(std::string_view website_url) {
    return "Zorvex Stats — " + host_of(website_url);
}

}  // namespace zorvex::shell
