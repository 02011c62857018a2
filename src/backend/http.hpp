#pragma once
// The one HTTP exchange the backend calls need, over a fresh client per call: http_curl.cpp does
// it with libcurl, http_winhttp.cpp with WinHTTP, and CMake builds the platform's own. Any
// transport behind this header keeps the whole contract stated here.
// Internal to zorvex_backend; any thread may call; blocks until the reply, a time-out, or the
// end of the body it wants.
//
// Bodies are bounded: a reply body is kept up to the limit that applies to its status and read
// no further. A body that goes past its limit ends the transfer as soon as the excess arrives
// (the connection is dropped, not drained), and a limit of 0 ends it right after the header block
// without reading any of the body. Only the bytes kept are ever held; no content coding is asked
// for, so the limit counts bytes as they come off the wire.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/platform/result.hpp"

namespace zorvex::backend::detail {

struct HttpRequest {
    std::string url;  // must be an absolute http or https URL
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::optional<std::string> body;                           // POST when present, else GET
    bool delete_method = false;                                // DELETE (without a body), not GET
    HttpTimeouts timeouts;
    std::size_t max_body = 0;        // body bytes wanted after a 2xx status
    std::size_t max_error_body = 0;  // body bytes wanted after any other status
};

struct HttpResponse {
    long status = 0;
    std::string body;  // at most the limit that applied to this status
    // False when the whole body is not in `body`: it went past its limit, or the transfer failed
    // after the status line and headers had arrived.
    bool body_complete = true;
    // The body went past its limit (with a limit of 0: the body, if any, was not read). `body`
    // holds its first bytes, up to the limit; the rest was never read.
    bool body_over_limit = false;
    // The request's time ran out while the body was still coming: `body` holds what came.
    bool timed_out = false;
    // The value of the reply's Retry-After header, when it has one (at most 64 bytes kept).
    std::string retry_after;
};

// Seconds until a Retry-After value (delay-seconds, or an HTTP date) asks the client to wait,
// counted from `now`; 0 for a value that is neither, or a date already past.
std::chrono::seconds retry_after_seconds(std::string_view value,
                                         std::chrono::system_clock::time_point now);

// What every transport shares. Error texts go into a log line and an event, so `one_line` turns
// line breaks into spaces and drops trailing ones.
std::string one_line(std::string_view text);
// Why the request's headers cannot be sent, or nothing when they can. A value holding a C0
// control character or DEL would smuggle in extra headers or cut the request short, so such a
// request is refused before anything is sent. The text names the header only: its value may
// be the API key.
std::optional<std::string> refused_header(const HttpRequest& request);

// The standard reason phrase of an HTTP status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

// A transport failure (nothing sent, no reply, or no complete header block) is an error whose
// text is one line from the HTTP client or from the request checks. Header values never appear in
// it. When `timed_out` is given it tells whether such a failure came from the request's time
// running out (the server may have acted on the request), and is false otherwise.
Result<HttpResponse> perform(const HttpRequest& request, bool* timed_out = nullptr);

}  // namespace zorvex::backend::detail
