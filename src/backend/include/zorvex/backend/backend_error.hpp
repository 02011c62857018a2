#pragma once
// A refusal or failure of one backend request, decoded once where the reply arrives; everyone
// downstream reads this struct instead of parsing the reply again.

#include <chrono>
#include <string>

namespace zorvex::backend {

struct BackendError {
    long status = 0;      // the HTTP status; 0 when no reply came (transport failure)
    std::string type;     // Appwrite's error "type" when the reply is an Appwrite error, else empty
    std::string message;  // Appwrite's "message" when it has one, else empty
    std::string text;     // what the log and the page show: the reply body (cut), the time-out
                          // text, "unknown error", or the transport's description
    bool timed_out = false;  // no whole reply came in time (the server may have stored it)
    std::chrono::seconds retry_after{0};  // the reply's Retry-After in seconds, 0 when none
};

}  // namespace zorvex::backend
