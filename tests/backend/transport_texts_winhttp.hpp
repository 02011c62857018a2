#pragma once
// How the WinHTTP transport words the failures the backend tests provoke.

#include <string>
#include <vector>

namespace zorvex::backend::transport_texts {

inline std::string connect_refused(int) {
    return "Could not connect to the server";
}
inline const std::string timed_out = "The operation timed out";
inline const std::string empty_reply = "The server returned an invalid or unrecognized reply";

struct BadUrl {
    std::string endpoint, error;
};
inline const std::vector<BadUrl> bad_urls = {
    {"", "URL rejected: only http and https are supported"},
    {"localhost:1234", "URL rejected: only http and https are supported"},
    {"127.0.0.1:1234/v1", "URL rejected: only http and https are supported"},
    // The space is percent-encoded like any other, so the name cannot be resolved.
    {"http://exa mple.com/v1", "Could not resolve the server name"},
    {"ftp://127.0.0.1/v1", "URL rejected: only http and https are supported"},
    {"file:///tmp", "URL rejected: only http and https are supported"},
};

}  // namespace zorvex::backend::transport_texts
