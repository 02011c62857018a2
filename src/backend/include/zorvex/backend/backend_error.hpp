#pragma once
// A refused or failed backend request, decoded once where the reply arrives. Every reader (the
// watcher's upload, the season lookup, the settings check) reads this struct; none parses the
// reply again.

#include <chrono>
#include <string>
#include <string_view>

namespace zorvex::backend {

struct BackendError {
    long status = 0;      // the HTTP status; 0 when no reply came (transport failure)
    std::string type;     // Appwrite's error "type" when the reply is an Appwrite error, else empty
    std::string message;  // Appwrite's "message" when it has one, else empty
    std::string text;     // what the log and the page show: the reply body (cut past 2 KiB), the
                          // time-out text, "unknown error", or the transport's description
    // No whole reply came in time: the server may have stored what was sent.
    bool timed_out = false;
    std::chrono::seconds retry_after{0};  // the reply's Retry-After in seconds, 0 when none
    // A 2xx reply that does not show what was sent as stored (a proxy's or a maintenance page's
    // answer): nothing is known to be stored, and the same request may pass later.
    bool unconfirmed = false;
};

// `text` with every occurrence of the API key replaced by "***": the key as it is, JSON-escaped
// (\" \\ \/ and \uXXXX, as Appwrite's PHP writes a reply) and percent-encoded (%XX, + for a
// space), each character in any of its forms. Every text the backend client makes from a reply
// goes through here before any cut, so no piece of the key shows. A key shorter than 4 bytes is
// left alone: it would mask ordinary words; the settings refuse such a key.
std::string mask_key(std::string text, std::string_view key);

}  // namespace zorvex::backend
