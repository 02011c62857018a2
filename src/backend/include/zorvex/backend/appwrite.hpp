#pragma once
// The two REST calls made to the Appwrite server. Each call uses a fresh libcurl handle and
// blocks the calling thread until the reply or a time-out; nothing is retried or shared.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "zorvex/backend/backend_error.hpp"
#include "zorvex/config/result.hpp"
#include "zorvex/config/watch_config.hpp"

namespace zorvex::backend {

struct HttpTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{30'000};
    // Once a stop is requested (the program is ending), a request under way is abandoned
    // within about a second and fails.
    std::stop_token stop;
};

// The transport's process-wide set-up. Make one on the main thread before any other thread may
// call the backend, and keep it until every such thread has ended.
class TransportScope {
public:
    TransportScope();
    ~TransportScope();
    TransportScope(const TransportScope&) = delete;
    TransportScope& operator=(const TransportScope&) = delete;
};

// POSTs one creation envelope to {endpoint}/databases/{db_id}/collections/{collection_id}/documents.
// Nothing on a 2xx status, whose body is not read (the document is stored). Otherwise the error's
// text is the reply body (lossy UTF-8, possibly empty; past 2 KiB cut on a character boundary and
// marked "… [cut: N bytes in all]", and read no further than 64 KiB), "timed out after N ms
// reading the reply (HTTP …)" when the time runs out while it comes, "unknown error" when it
// cannot be read otherwise, or a one-line description of a transport failure; the API key is
// masked in all of them. Appwrite's type and message are read from the whole bounded reply.
// A header value holding a control character fails before anything is sent.
std::optional<BackendError> create_document(const config::WatchConfig& cfg,
                                            std::string_view body_json,
                                            const HttpTimeouts& timeouts = {});

// Lists zorvex_seasons and returns the seasonId of the first document whose status is "active"
// and whose id is usable (at most 256 bytes, no control character; an unusable one is passed
// over like a missing one); falls back to cfg.season_id, also when the list is longer than
// 4 MiB or still coming when the time runs out. Writes exactly one debug-log line per call.
// Never fails.
std::string fetch_active_season(const config::WatchConfig& cfg, const HttpTimeouts& timeouts = {});

// What a settings check learns from the season lookup: the same request and the same choice as
// fetch_active_season, told apart. Writes nothing to the debug log.
struct SeasonLookup {
    std::string season;         // what fetch_active_season would return
    bool from_backend = false;  // false: the fallback season_id
    bool answered = false;      // the backend replied with a 2xx status
    std::string reason;         // when not from the backend: a transport error, "HTTP 404 Not
                                // Found", or "no active season"
};
SeasonLookup look_up_active_season(const config::WatchConfig& cfg,
                                   const HttpTimeouts& timeouts = {});

// Whether the key may create documents in the race collection, learnt without creating one.
// The probe POSTs a creation envelope whose data holds a single member named so that it can never
// be an attribute (the name is not a valid attribute key). Appwrite checks the project, the key's
// scopes, the database, the collection and the key's right to create there before it validates
// the document's structure, and refuses the probe at that last step (400
// document_invalid_structure) before it writes anything.
enum class WriteAccess {
    granted,      // 400 document_invalid_structure: every check before the write passed
    key_refused,  // 401: the key is unknown, lacks the documents.write scope or the right
    not_found,    // 404: project, database, collection or route (see `type`)
    created,      // 2xx: the server stored the probe (it is no Appwrite server as we know it)
    unexpected,   // any other reply
    unreachable,  // no reply: `detail` is the transport error
};
struct WriteProbe {
    WriteAccess access = WriteAccess::unreachable;
    // The refusal as decoded for every caller; on a 2xx only its status is set.
    BackendError error;
    std::string created_id;  // on a 2xx: the "$id" of what the server stored, when it says
};
WriteProbe probe_race_collection(const config::WatchConfig& cfg, const HttpTimeouts& timeouts = {});

// The standard reason phrase of an HTTP status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace zorvex::backend
