#pragma once
// A stand-in Appwrite server for tests and demos: it serves row and document creation and listing
// on 127.0.0.1 the way an Appwrite server of either generation answers them, records every request
// it receives, and can be told to misbehave. Not for production; it keeps everything in memory.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorvex::tools {

struct RecordedRequest {
    std::string method;
    std::string path;  // the request target exactly as received (raw, with any query)
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they arrived
    std::string body;

    // {"method","path","headers":[[name,value],...],"body"}; invalid UTF-8 becomes U+FFFD.
    nlohmann::json to_json() const;
};

struct StandinOptions {
    std::string project = "zorvex-test";
    std::string api_key = "test-key";
    std::string database = "zorvex";
    std::string collection = "races";
    nlohmann::json seasons = nlohmann::json::array();  // documents of zorvex_seasons
    bool unique_race_key = true;  // a unique index on raceKey in the race collection
    // The Appwrite release answered as: "1.9" has the TablesDB routes beside the collection
    // routes; "1.6" has the collection routes alone; "1.4" also refuses queries in the JSON syntax
    // that came with 1.5.
    std::string generation = "1.9";
    // The key's scopes. The TablesDB routes take rows.* or documents.*, the collection routes
    // documents.* alone; a request without a key is a guest's, who may list nothing and create
    // nothing here.
    std::vector<std::string> scopes = {"rows.read", "rows.write", "documents.read",
                                       "documents.write"};
    // Appwrite's command-line client's appwrite.config.json (packaging/appwrite/): each table it
    // lists under "tables" checks the rows made in it against its columns, as Appwrite does.
    // Null: no table keeps a schema.
    nlohmann::json schema = nullptr;
    // A database that keeps no schema (Appwrite's DocumentsDB before 1.9.5): any member is
    // stored.
    bool schemaless = false;
    // The database is a DocumentsDB one on a server from 1.9.5, which serves it on its own routes
    // only: the TablesDB and collection routes answer 404 database_not_found for it.
    bool documentsdb = false;
    // Another key the project knows, past its expiry date: 401 project_key_expired.
    std::string expired_key = {};
    // The season table has no status column: a query on it is 400 general_query_invalid.
    bool no_status_column = false;
    // Called for every request as it arrives, before it is answered, on a server thread.
    // Calls are serialised.
    std::function<void(const RecordedRequest&)> on_request = nullptr;
};

// A reply body made while it is sent, so that it can be far larger than memory: `head`, then
// `filler` `repeats` times, then `tail`, framed by Content-Length or chunked. An endless body
// stops after its fillers without ending (no tail, no last chunk, Content-Length still counting
// the tail) and holds the connection until the client hangs up or the server stops.
struct StreamedBody {
    std::string head = {};
    std::string filler = "x";
    std::uint64_t repeats = 0;
    std::string tail = {};
    bool chunked = false;
    bool endless = false;

    std::uint64_t size() const { return head.size() + repeats * filler.size() + tail.size(); }
};

// A way to misbehave, applied to every request while it is set. Steps run in this order:
// wait `delay`; never answer (until the server stops) or drop the connection without a reply;
// answer `status` with `body` (or with `stream` when set) instead of the normal reply when
// status is not 0; with `truncate_body`, send the status line, the headers and only the first
// half of the body (at least one byte short) and then close; with `body_delay`, send the status
// line and the headers at once and the body only after that wait.
struct Fault {
    // Which requests it applies to: only this method ("POST": the uploads), when not empty; and
    // only the next `times` of them when not 0, after which it clears itself.
    std::string method = {};
    // Only requests whose body holds this text, when not empty: one race the server never takes.
    std::string body_contains = {};
    // Only requests whose path holds this, when not empty ("/tablesdb/": the TablesDB routes).
    std::string path_contains = {};
    int times = 0;
    // The request is first answered as usual (an upload is stored), and the fault then takes
    // the place of that answer: a reply lost after the server stored the document.
    bool after_handling = false;
    int status = 0;
    std::string retry_after = {};   // a Retry-After header on the reply, when not empty
    std::string location = {};      // a Location header on the reply, when not empty
    std::string content_type = {};  // the reply's Content-Type, when not the JSON one
    std::string body = {};
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds body_delay{0};
    bool never_reply = false;
    bool drop_connection = false;
    bool truncate_body = false;
    std::optional<StreamedBody> stream = std::nullopt;

    static Fault reply(int status, std::string body) {
        Fault f;
        f.status = status;
        f.body = std::move(body);
        return f;
    }
    static Fault streamed(int status, StreamedBody body) {
        Fault f;
        f.status = status;
        f.stream = std::move(body);
        return f;
    }
    static Fault slow(std::chrono::milliseconds delay) {
        Fault f;
        f.delay = delay;
        return f;
    }
    // The usual reply, or `status` with `body`, whose body comes `wait` after its headers.
    static Fault slow_body(std::chrono::milliseconds wait, int status = 0, std::string body = {}) {
        Fault f;
        f.status = status;
        f.body = std::move(body);
        f.body_delay = wait;
        return f;
    }
    static Fault stall() {
        Fault f;
        f.never_reply = true;
        return f;
    }
    static Fault drop() {
        Fault f;
        f.drop_connection = true;
        return f;
    }
    Fault truncated() const {
        Fault f = *this;
        f.truncate_body = true;
        return f;
    }
};

class StandinBackend {
  public:
    // Binds 127.0.0.1:port (0 picks a free port) and serves on its own threads.
    // Throws std::runtime_error when the port cannot be bound.
    explicit StandinBackend(StandinOptions options, int port = 0);
    // Stops, also with a request held by a fault still in flight.
    ~StandinBackend();
    StandinBackend(const StandinBackend&) = delete;
    StandinBackend& operator=(const StandinBackend&) = delete;

    int port() const;
    std::string endpoint() const;  // "http://127.0.0.1:{port}/v1"

    void set_fault(std::optional<Fault> fault);
    // An array of season documents, or an object holding them as "documents".
    void set_seasons(nlohmann::json documents);

    std::vector<RecordedRequest> requests() const;
    std::vector<nlohmann::json> documents() const;  // stored documents of the race collection
    // Body bytes of the latest streamed reply that the socket has taken so far.
    std::uint64_t streamed_bytes() const;

    // Stops serving; waiting requests are released without a reply. Idempotent.
    void stop();

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorvex::tools
