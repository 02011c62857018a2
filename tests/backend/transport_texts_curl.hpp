/*
 * Supplies the expected error texts under the same names and types as the WinHTTP header, so a
 * test compiles unchanged with either one, though a single source file can include only one of
 * them.
 */
#pragma once
// How libcurl words the failures the backend tests provoke.

#include <string>
#include <vector>

namespace zorvex::backend::transport_texts {

inline std::string connect_refused(int port) {
    return "Failed to connect to 127.0.0.1 port " + std::to_string(port);
}
inline const std::string timed_out = "Operation timed out after";
inline const std::string empty_reply = "Empty reply from server";

struct BadUrl {
    std::string endpoint, error;
};
inline const std::vector<BadUrl> bad_urls = {
    {"", "URL rejected: Bad scheme"},
    {"localhost:1234", "URL rejected: Unsupported URL scheme"},
    {"127.0.0.1:1234/v1", "URL rejected: Unsupported URL scheme"},
    {"http://exa mple.com/v1", "URL rejected: Bad hostname"},
    {"ftp://127.0.0.1/v1", "Protocol \"ftp\" not supported or disabled in libcurl"},
    {"file:///tmp", "URL rejected: No host part in the URL"},
};

}  // namespace zorvex::backend::transport_texts
