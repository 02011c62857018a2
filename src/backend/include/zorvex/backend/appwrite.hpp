#pragma once
// The two REST calls made to the Appwrite server. Each call uses a fresh libcurl handle and
// blocks the calling thread until the reply or a time-out; nothing is retried or shared.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "zorvex/backend/backend_error.hpp"
#include "zorvex/config/watch_config.hpp"
#include "zorvex/platform/result.hpp"

namespace zorvex::backend {

// Which of Appwrite's two database APIs a server takes: the TablesDB routes
// (/tablesdb/{db}/tables/{table}/rows, from 1.8) or the collection routes
// (/databases/{db}/collections/{collection}/documents). Thread-safe.
class ServerApi;
// A choice not yet made: the first call that carries it asks the server.
std::shared_ptr<ServerApi> new_server_api();

struct HttpTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{30'000};
    // Once a stop is requested (the program is ending), a request under way is abandoned
    // within about a second and fails.
    std::stop_token stop;
    // What the calls that share it learnt of the server's API; a watcher run makes one at its
    // start, so that a new start asks again. The first call tries the TablesDB routes; when the
    // server answers that a route does not exist (404 general_route_not_found, a 404 that is no
    // Appwrite error, such as a proxy's page or RFC 7807's "about:blank", a 405, or a redirect,
    // which is never followed) it uses the collection routes from then on, and back again if those
    // go missing. Learning or changing it writes one debug-log line. Without one, each call asks
    // for itself and writes no such line.
    std::shared_ptr<ServerApi> api = nullptr;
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

// Appwrite's two database APIs, as a caller names them.
enum class DatabaseApi {
    tables,       // the TablesDB routes of Appwrite 1.8 and later: the id is "rowId"
    collections,  // the collection routes of every release: the id is "documentId"
};

// The one writer of a creation request's body: {"data":<data_json>,"rowId":"<id>"} on the
// TablesDB routes, {"data":<data_json>,"documentId":"<id>"} on the collection routes, compact,
// with the data as it was given, byte for byte, and the id as a JSON string (invalid UTF-8
// replaced).
std::string creation_envelope(DatabaseApi api, std::string_view data_json, std::string_view id);

// POSTs one creation envelope, {"data":<data_json>,"rowId":"<id>"} with the data sent byte for
// byte, to {endpoint}/tablesdb/{db_id}/tables/{collection_id}/rows, or, on a server without the
// TablesDB routes, {"data":<data_json>,"documentId":"<id>"} to
// {endpoint}/databases/{db_id}/collections/{collection_id}/documents. `data_json` is one JSON
// object; `id` is the new document's id, or "unique()" for one the server picks.
// Nothing on a 2xx status whose body (read up to 64 KiB) is the stored row or document: a JSON
// object whose "$id" is `id` (any id for "unique()"). A 2xx without it (a proxy's or a
// maintenance page's `{}` or HTML) stored nothing that can be seen: an error with `unconfirmed`
// set, to be tried again. Otherwise the error's text is the reply body (lossy UTF-8, possibly
// empty; past 2 KiB cut on a character boundary and marked "… [cut: N bytes in all]", and read no
// further than 64 KiB; "HTTP N Reason" when it is empty; "the API key has expired: ask the
// organiser for a new one (HTTP 401 project_key_expired)" for Appwrite's answer to an expired
// key), "timed out after N ms
// reading the reply (HTTP …)" when the time runs out while it comes, "unknown error" when it
// cannot be read otherwise, or a one-line description of a transport failure; the API key is
// masked in all of them. Appwrite's type and message are read from the whole bounded reply.
// A header value holding a control character fails before anything is sent.
std::optional<BackendError> create_document(const config::WatchConfig& cfg,
                                            std::string_view data_json, std::string_view id,
                                            const HttpTimeouts& timeouts = {});

// The one season lookup, for the watcher and for a settings check alike. Lists the active seasons
// of zorvex_seasons (a query status = "active"; the whole first page when the server refuses the
// query) and takes the seasonId of the first document or row whose status is "active" and whose
// id is usable (at most 256 bytes, no control character, not holding the API key; an unusable one
// is passed over like a missing one); falls back to cfg.season_id, also when the list is longer
// than 4 MiB or still coming when the time runs out. Never fails. Writes nothing to the debug log
// but the line of a server API learnt (see HttpTimeouts::api).
struct SeasonLookup {
    std::string season;         // the season to stamp races with
    bool from_backend = false;  // false: the fallback season_id
    bool answered = false;      // the backend replied with a 2xx status
    std::string reason;         // when not from the backend: a transport error, "HTTP 404 Not
                                // Found", or "no active season"
    std::optional<BackendError> error = std::nullopt;  // the refusal or failure, when the list
                                                       // did not come
    std::optional<std::string> refused =
        std::nullopt;  // why the active season's id was passed over
};
SeasonLookup look_up_active_season(const config::WatchConfig& cfg,
                                   const HttpTimeouts& timeouts = {});

// The debug-log line a watcher run writes for each lookup: "season from Appwrite: …", or why it
// uses the default ("season fetch failed (HTTP …), using default", "season fetch error: …",
// "season id from Appwrite refused (…)", "no active season found in Appwrite").
std::string season_log_line(const SeasonLookup& lookup);

// Whether the key may create documents in the race collection, learnt without creating one.
// The probe POSTs a creation envelope whose data holds a single member named so that it can never
// be an attribute (the name is not a valid attribute key), on the API the server takes. Appwrite
// checks the project, the key's scopes, the database, the collection and the key's right to
// create there before it validates the document's structure, and refuses the probe at that last
// step (400 document_invalid_structure, or row_invalid_structure) before it writes anything.
enum class WriteAccess {
    granted,      // 400 document_/row_invalid_structure: every check before the write passed
    key_refused,  // 401: the key is unknown, lacks the documents.write scope or the right
    not_found,    // 404: project, database, collection or route (see `type`)
    created,      // 2xx: the server stored the probe (the database keeps no schema); the probe
                  // deletes it again
    unexpected,   // any other reply
    unreachable,  // no reply: `detail` is the transport error
};
struct WriteProbe {
    WriteAccess access = WriteAccess::unreachable;
    // The refusal as decoded for every caller; on a 2xx only its status is set.
    BackendError error;
    std::string created_id;  // on a 2xx: the "$id" of what the server stored, when it says
    // On a 2xx the stored probe is deleted again: true when the server confirmed it, else why not.
    bool deleted = false;
    std::optional<BackendError> delete_error = std::nullopt;
};
WriteProbe probe_race_collection(const config::WatchConfig& cfg, const HttpTimeouts& timeouts = {});

}  // namespace zorvex::backend
