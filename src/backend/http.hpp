#pragma once
// The one HTTP exchange the backend calls need, over a fresh libcurl easy handle per call.
// Internal to zorvex_backend; any thread may call; blocks until the reply or a time-out.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/config/result.hpp"

namespace zorvex::backend::detail {

struct HttpRequest {
    std::string url;  // must be an absolute http or https URL
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::optional<std::string> body;                          // POST when present, else GET
    HttpTimeouts timeouts;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    // False when the status line and headers arrived but the body transfer then failed.
    bool body_complete = true;
};

// A transport failure (nothing sent, no reply, or no complete header block) is an error whose
// text is one line from libcurl or from the request checks. Header values never appear in it.
Result<HttpResponse> perform(const HttpRequest& request);

}  // namespace zorvex::backend::detail
