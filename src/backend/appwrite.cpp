#include "zorvex/backend/appwrite.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::backend {
namespace {

constexpr std::string_view seasons_collection = "zorvex_seasons";

// Reply limits; the README's "Limits on backend replies" gives the reasons for the figures.
// Appwrite's default page of 25 small season documents is a few KiB.
constexpr std::size_t season_list_limit = 4 * 1024 * 1024;
// Enough to know the size of any ordinary error page, to say it in the mark of a cut text.
constexpr std::size_t upload_error_limit = 64 * 1024;
// Appwrite's answer to a creation is the stored race, about 1 KiB; a reply past this is no such
// answer.
constexpr std::size_t stored_reply_limit = 64 * 1024;
// An error text goes into a log line, its echo on stderr and an event for the page.
constexpr std::size_t error_text_limit = 2 * 1024;
// Appwrite's document ids are at most 36 characters; a season id is a short name.
constexpr std::size_t season_id_limit = 256;

// Appwrite's two database APIs: the TablesDB routes (from 1.8), which take the scopes rows.* or
// documents.*, and the collection routes of every release, which take documents.* alone.
using Api = DatabaseApi;

std::string collection_url(const config::WatchConfig& cfg, Api api,
                           std::string_view collection_id) {
    std::string url = cfg.appwrite_endpoint;
    url += api == Api::tables ? "/tablesdb/" : "/databases/";
    url += cfg.db_id;
    url += api == Api::tables ? "/tables/" : "/collections/";
    url += collection_id;
    url += api == Api::tables ? "/rows" : "/documents";
    return url;
}

// Only the seasons marked active are asked for, in the JSON syntax of queries that Appwrite
// takes from 1.5: {"method":"equal","attribute":"status","values":["active"]}.
constexpr std::string_view active_query =
    "?queries%5B%5D=%7B%22method%22%3A%22equal%22%2C%22attribute%22%3A%22status%22%2C%22values%22"
    "%3A%5B%22active%22%5D%7D";

std::vector<std::pair<std::string, std::string>> auth_headers(const config::WatchConfig& cfg) {
    return {{"X-Appwrite-Project", cfg.appwrite_project}, {"X-Appwrite-Key", cfg.appwrite_api_key}};
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Appwrite's error types are short snake_case names; anything longer is not one.
constexpr std::size_t error_type_limit = 128;

// Appwrite's error types are snake_case names (user_unauthorized, general_route_not_found).
bool is_appwrite_type(std::string_view type) {
    if (type.empty() || type.size() > error_type_limit) return false;
    if (type.front() < 'a' || type.front() > 'z') return false;
    return std::all_of(type.begin(), type.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// `text` cut to the error text limit on a character boundary, marked with the size it had.
// The text is well-formed UTF-8 (lossy), so backing off continuation bytes lands on a lead byte.
std::string cut_text(std::string text, const std::string& size_in_all) {
    std::size_t end = error_text_limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text + "… [cut: " + size_in_all + " bytes in all]";
}

// The reply body as text, the key masked, cut on a character boundary when it is too long to
// show whole.
std::string error_text(const detail::HttpResponse& reply, std::string_view key) {
    std::string text = mask_key(platform::to_utf8_lossy(reply.body), key);
    if (text.size() <= error_text_limit && !reply.body_over_limit) return text;
    const std::string size = reply.body_over_limit
                                 ? "more than " + std::to_string(upload_error_limit)
                                 : std::to_string(reply.body.size());
    if (text.size() <= error_text_limit) return text + "… [cut: " + size + " bytes in all]";
    return cut_text(std::move(text), size);
}

// A reply whose body was still coming when the request's time ran out.
std::string timed_out_text(const HttpTimeouts& timeouts, long status) {
    return "timed out after " + std::to_string(timeouts.total.count()) +
           " ms reading the reply (HTTP " + std::to_string(status) + " " +
           std::string(detail::reason_phrase(status)) + ")";
}

// Appwrite's error object, read from the whole bounded body before anything is cut: its type,
// and its message with the key masked, cut alone when it is long.
void read_appwrite_error(const std::string& body, std::string_view key, BackendError& out) {
    const auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return;
    const auto type = parsed.find("type");
    const auto message = parsed.find("message");
    if (type != parsed.end() && type->is_string()) {
        const auto& t = type->get_ref<const std::string&>();
        if (t.size() <= error_type_limit) out.type = mask_key(t, key);
    }
    if (message != parsed.end() && message->is_string()) {
        std::string m = mask_key(message->get<std::string>(), key);
        const std::size_t size = m.size();
        out.message =
            size <= error_text_limit ? std::move(m) : cut_text(std::move(m), std::to_string(size));
    }
}

// The status line's words, for a reply that says nothing else.
std::string status_text(long status) {
    return "HTTP " + std::to_string(status) + " " + std::string(detail::reason_phrase(status));
}

constexpr std::string_view key_expired_text =
    "the API key has expired: ask the organiser for a new one";

// The one place a reply that is no success becomes a BackendError.
BackendError refusal(const detail::HttpResponse& reply, const HttpTimeouts& timeouts,
                     std::string_view key) {
    BackendError out;
    out.status = reply.status;
    out.retry_after =
        detail::retry_after_seconds(reply.retry_after, std::chrono::system_clock::now());
    if (reply.timed_out) {
        out.timed_out = true;
        out.text = timed_out_text(timeouts, reply.status);
        return out;
    }
    if (!reply.body_complete && !reply.body_over_limit) {
        out.text = "unknown error";
        return out;
    }
    if (reply.body_complete) read_appwrite_error(platform::to_utf8_lossy(reply.body), key, out);
    out.text = error_text(reply, key);
    // A redirect or a proxy's empty answer still says something.
    if (out.text.find_first_not_of(" \t\r\n") == std::string::npos) {
        out.text = status_text(reply.status) + ", with an empty body";
    }
    // Said in the player's words: the page and the notification show this text.
    if (out.status == 401 && out.type == "project_key_expired") {
        out.text = std::string(key_expired_text) + " (HTTP 401 project_key_expired)";
    }
    return out;
}

// A request that got no reply: the transport's words, the key masked.
BackendError no_reply(const std::string& description, bool timed_out, std::string_view key) {
    BackendError out;
    out.text = mask_key(description, key);
    out.timed_out = timed_out;
    return out;
}

// Sends the request; a reply of any status is a value, a transport failure a BackendError.
struct Exchange {
    std::optional<detail::HttpResponse> reply;
    BackendError failure;  // when there is no reply
};
Exchange send_request(const detail::HttpRequest& request, std::string_view key) {
    bool timed_out = false;
    auto reply = detail::perform(request, &timed_out);
    Exchange out;
    if (reply) {
        out.reply = std::move(reply).value();
    } else {
        out.failure = no_reply(reply.error(), timed_out, key);
    }
    return out;
}

// A season id is stamped on every upload and event and written to the log: a longer one, or one
// that holds a control character (C0, DEL or C1), is not a season id and counts as missing. Nor
// is one that holds the API key, which would reach the log, the page and every upload.
std::optional<std::string> unusable_season_id(const std::string& id, std::string_view key) {
    if (id.size() > season_id_limit) {
        return std::to_string(id.size()) + " bytes, more than " + std::to_string(season_id_limit);
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (platform::control_length(id, i, platform::Controls::c0_del_and_c1) != 0) {
            return std::string("control characters");
        }
    }
    if (mask_key(id, key) != id) return std::string("it holds the API key");
    return std::nullopt;
}

struct SeasonSearch {
    std::optional<std::string> season;   // the first usable id of a document marked active
    std::optional<std::string> refused;  // why the first unusable one was passed over
};

// The first document marked active whose seasonId is a usable string, if any. One whose id is
// missing, not a string or unusable is passed over.
SeasonSearch active_season_in(const std::string& body, std::string_view key) {
    SeasonSearch found;
    const auto reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded() || !reply.is_object()) return found;
    // The collection routes list "documents", the TablesDB routes "rows".
    auto documents = reply.find("documents");
    if (documents == reply.end()) documents = reply.find("rows");
    if (documents == reply.end() || !documents->is_array()) return found;
    for (const auto& doc : *documents) {
        if (!doc.is_object()) continue;
        const auto status = doc.find("status");
        const auto season = doc.find("seasonId");
        if (status == doc.end() || !status->is_string() || *status != "active") continue;
        if (season == doc.end() || !season->is_string()) continue;
        const auto& id = season->get_ref<const std::string&>();
        if (auto why = unusable_season_id(id, key)) {
            if (!found.refused) found.refused = std::move(why);
            continue;
        }
        found.season = id;
        return found;
    }
    return found;
}

}  // namespace

// Which API the server takes, learnt from its answers. A watcher run keeps one for all its calls
// and writes one debug-log line when it learns (or has to change) its answer.
class ServerApi {
  public:
    std::mutex mutex;
    std::optional<Api> api;
};

namespace {

// The view of one call on what is known: the caller's shared choice, or one of its own.
class ApiChoice {
  public:
    explicit ApiChoice(const HttpTimeouts& timeouts) : shared_(timeouts.api.get()) {}

    Api current() {
        if (shared_ == nullptr) return own_.value_or(Api::tables);
        std::lock_guard lock(shared_->mutex);
        return shared_->api.value_or(Api::tables);
    }

    void learnt(Api api) {
        if (shared_ == nullptr) {
            own_ = api;
            return;
        }
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->api == api) return;
            shared_->api = api;
        }
        platform::debug_log(
            api == Api::tables
                ? "backend API: TablesDB rows"
                : "backend API: collection documents (this server has no TablesDB routes)");
    }

  private:
    ServerApi* shared_;
    std::optional<Api> own_;
};

// The server has no such route: Appwrite's own answer to an unknown route, a 404 that is no
// Appwrite error at all (a proxy in front of a server that lacks the route: its page, or an
// RFC 7807 problem whose type is "about:blank"), a method the path does not take (405), or a
// redirect (never followed: the key would go along to wherever it points).
bool route_missing(const detail::HttpResponse& reply) {
    const long s = reply.status;
    if (s == 405 || s == 301 || s == 302 || s == 307 || s == 308) return true;
    if (s != 404) return false;
    if (!reply.body_complete) return true;
    const auto parsed = nlohmann::json::parse(platform::to_utf8_lossy(reply.body), nullptr,
                                              /*allow_exceptions=*/false);
    if (!parsed.is_object()) return true;
    const auto type = parsed.find("type");
    if (type == parsed.end() || !type->is_string()) return true;
    const auto& t = type->get_ref<const std::string&>();
    return t == "general_route_not_found" || !is_appwrite_type(t);
}

// Whether a 2xx reply to a creation shows the row or document sent as stored: Appwrite answers
// with the whole stored object, whose "$id" is the id sent (any id when the server picked it).
bool shows_stored(const detail::HttpResponse& reply, std::string_view id) {
    if (!reply.body_complete || reply.timed_out) return false;
    const auto parsed = nlohmann::json::parse(platform::to_utf8_lossy(reply.body), nullptr,
                                              /*allow_exceptions=*/false);
    if (!parsed.is_object()) return false;
    const auto stored = parsed.find("$id");
    if (stored == parsed.end() || !stored->is_string()) return false;
    const auto& got = stored->get_ref<const std::string&>();
    return id == "unique()" ? !got.empty() : got == id;
}

// Sends the request on the API the server is known to take (TablesDB until it says otherwise);
// when that API's route is missing, once more on the other one.
template <class MakeRequest>
Exchange send_on_api(ApiChoice& choice, const MakeRequest& make, std::string_view key) {
    const Api first = choice.current();
    Exchange sent = send_request(make(first), key);
    if (!sent.reply) return sent;
    if (!route_missing(*sent.reply)) {
        choice.learnt(first);
        return sent;
    }
    const Api other = first == Api::tables ? Api::collections : Api::tables;
    Exchange again = send_request(make(other), key);
    if (again.reply && !route_missing(*again.reply)) {
        choice.learnt(other);
        return again;
    }
    if (!again.reply) return sent;
    // Neither route exists (an endpoint without /v1): the collection route's answer is told.
    return other == Api::collections ? again : sent;
}

detail::HttpRequest base_request(const config::WatchConfig& cfg, const HttpTimeouts& timeouts) {
    detail::HttpRequest request;
    request.headers = auth_headers(cfg);
    request.timeouts = timeouts;
    // Enough of an error's body to tell a missing route from Appwrite's other refusals.
    request.max_error_body = upload_error_limit;
    return request;
}

// The season list: active seasons only, and the whole list when the server refuses the query
// (a server before 1.5 reads queries another way).
Exchange list_seasons(const config::WatchConfig& cfg, const HttpTimeouts& timeouts) {
    ApiChoice choice(timeouts);
    auto make = [&](bool with_query) {
        return [&cfg, &timeouts, with_query](Api api) {
            detail::HttpRequest request = base_request(cfg, timeouts);
            request.url = collection_url(cfg, api, seasons_collection);
            if (with_query) request.url += active_query;
            request.max_body = season_list_limit;
            return request;
        };
    };
    Exchange sent = send_on_api(choice, make(true), cfg.appwrite_api_key);
    if (sent.reply && sent.reply->status == 400) {
        return send_on_api(choice, make(false), cfg.appwrite_api_key);
    }
    return sent;
}

}  // namespace

std::string creation_envelope(DatabaseApi api, std::string_view data_json, std::string_view id) {
    std::string out;
    out.reserve(data_json.size() + id.size() + 24);
    out += R"({"data":)";
    out += data_json;
    out += api == Api::tables ? R"(,"rowId":)" : R"(,"documentId":)";
    out += nlohmann::json(std::string(id))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += '}';
    return out;
}

std::shared_ptr<ServerApi> new_server_api() {
    return std::make_shared<ServerApi>();
}

std::optional<BackendError> create_document(const config::WatchConfig& cfg,
                                            std::string_view data_json, std::string_view id,
                                            const HttpTimeouts& timeouts) {
    ApiChoice choice(timeouts);
    auto make = [&](Api api) {
        detail::HttpRequest request = base_request(cfg, timeouts);
        request.url = collection_url(cfg, api, cfg.collection_id);
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = creation_envelope(api, data_json, id);
        request.max_body = stored_reply_limit;
        return request;
    };
    auto sent = send_on_api(choice, make, cfg.appwrite_api_key);
    if (!sent.reply) return std::move(sent.failure);
    const detail::HttpResponse& reply = *sent.reply;
    if (!is_success(reply.status)) return refusal(reply, timeouts, cfg.appwrite_api_key);
    if (shows_stored(reply, id)) return std::nullopt;
    if (reply.timed_out) {
        // The reply was still coming: the server may well have stored it.
        BackendError out;
        out.status = reply.status;
        out.timed_out = true;
        out.text = timed_out_text(timeouts, reply.status);
        return out;
    }
    BackendError out;
    out.status = reply.status;
    out.unconfirmed = true;
    out.retry_after =
        detail::retry_after_seconds(reply.retry_after, std::chrono::system_clock::now());
    out.text = "the server answered " + status_text(reply.status) +
               " without storing it: the reply shows no row or document with the id sent (a "
               "proxy or a maintenance page?)";
    return out;
}

SeasonLookup look_up_active_season(const config::WatchConfig& cfg, const HttpTimeouts& timeouts) {
    SeasonLookup out;
    out.season = cfg.season_id;
    auto sent = list_seasons(cfg, timeouts);
    if (!sent.reply) {
        out.error = std::move(sent.failure);
        out.reason = out.error->text;
        return out;
    }
    const detail::HttpResponse& reply = *sent.reply;
    if (!is_success(reply.status)) {
        out.error = refusal(reply, timeouts, cfg.appwrite_api_key);
        out.reason = "HTTP " + std::to_string(reply.status) + " " +
                     std::string(detail::reason_phrase(reply.status));
        return out;
    }
    if (reply.timed_out) {
        out.error = refusal(reply, timeouts, cfg.appwrite_api_key);
        out.reason = out.error->text;
        return out;
    }
    out.answered = true;
    // A list past its limit counts as unreadable.
    if (reply.body_complete) {
        auto found = active_season_in(platform::to_utf8_lossy(reply.body), cfg.appwrite_api_key);
        if (found.season) {
            out.season = std::move(*found.season);
            out.from_backend = true;
            return out;
        }
        if (found.refused) {
            out.refused = std::move(found.refused);
            out.reason = "the active season's id is refused (" + *out.refused + ")";
            return out;
        }
    }
    out.reason = "no active season";
    return out;
}

std::string season_log_line(const SeasonLookup& lookup) {
    if (lookup.from_backend) {
        return "season from Appwrite: " + lookup.season;
    } else if (lookup.error && lookup.error->status != 0 && !is_success(lookup.error->status)) {
        return "season fetch failed (" + lookup.reason + "), using default";
    } else if (lookup.error) {
        // No reply, or a list still coming when the time ran out.
        return "season fetch error: " + lookup.error->text + ", using default";
    } else if (lookup.refused) {
        return "season id from Appwrite refused (" + *lookup.refused + "), using default";
    } else {
        return "no active season found in Appwrite, using default";
    }
}

namespace {

// A member name with a space and a colon: Appwrite attribute keys allow neither, so no
// collection can have it, and the document is refused as soon as its structure is checked.
constexpr std::string_view probe_member = "zorvex check: creates nothing";
constexpr std::size_t probe_reply_limit = 64 * 1024;

}  // namespace

namespace {

// A database that keeps no schema stored the probe: it is deleted again, on the same API, when
// its id can go in a path as it is (Appwrite's ids are made of a-z A-Z 0-9 . - _).
void delete_probe(const config::WatchConfig& cfg, const HttpTimeouts& timeouts, Api api,
                  WriteProbe& out) {
    const std::string& id = out.created_id;
    const bool plain = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
    if (!plain) {
        BackendError why;
        why.text = "the server gave no id that could be deleted";
        out.delete_error = std::move(why);
        return;
    }
    detail::HttpRequest request = base_request(cfg, timeouts);
    request.url = collection_url(cfg, api, cfg.collection_id) + "/" + id;
    request.delete_method = true;
    request.max_body = 0;
    auto sent = send_request(request, cfg.appwrite_api_key);
    if (!sent.reply) {
        out.delete_error = std::move(sent.failure);
    } else if (is_success(sent.reply->status)) {
        out.deleted = true;
    } else {
        out.delete_error = refusal(*sent.reply, timeouts, cfg.appwrite_api_key);
    }
}

}  // namespace

WriteProbe probe_race_collection(const config::WatchConfig& cfg, const HttpTimeouts& timeouts) {
    nlohmann::json data = nlohmann::json::object();
    data[std::string(probe_member)] = true;
    const std::string data_json = data.dump();

    ApiChoice choice(timeouts);
    auto make = [&](Api api) {
        detail::HttpRequest request = base_request(cfg, timeouts);
        request.url = collection_url(cfg, api, cfg.collection_id);
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = creation_envelope(api, data_json, "unique()");
        request.max_body = probe_reply_limit;
        request.max_error_body = probe_reply_limit;
        return request;
    };

    WriteProbe out;
    auto sent = send_on_api(choice, make, cfg.appwrite_api_key);
    if (!sent.reply) {
        out.error = std::move(sent.failure);
        return out;
    }
    const long status = sent.reply->status;
    if (is_success(status)) {
        out.error.status = status;
        const auto created =
            nlohmann::json::parse(platform::to_utf8_lossy(sent.reply->body), nullptr,
                                  /*allow_exceptions=*/false);
        const auto id = created.is_object() ? created.find("$id") : created.end();
        if (id != created.end() && id->is_string() &&
            id->get_ref<const std::string&>().size() <= 255) {
            out.created_id = mask_key(id->get<std::string>(), cfg.appwrite_api_key);
        }
        delete_probe(cfg, timeouts, choice.current(), out);
    } else {
        out.error = refusal(*sent.reply, timeouts, cfg.appwrite_api_key);
    }
    if (is_success(status)) {
        out.access = WriteAccess::created;
    } else if (status == 400 && (out.error.type == "document_invalid_structure" ||
                                 out.error.type == "row_invalid_structure")) {
        out.access = WriteAccess::granted;
    } else if (status == 401) {
        out.access = WriteAccess::key_refused;
    } else if (status == 404) {
        out.access = WriteAccess::not_found;
    } else {
        out.access = WriteAccess::unexpected;
    }
    return out;
}

namespace {

// One character of the key: its code point (none for a byte that is not UTF-8) and its bytes.
struct KeyChar {
    std::optional<char32_t> code;
    std::string_view bytes;
};

std::vector<KeyChar> key_chars(std::string_view key) {
    std::vector<KeyChar> chars;
    for (std::size_t i = 0; i < key.size();) {
        const auto lead = static_cast<unsigned char>(key[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string_view bytes = key.substr(i, length);
        if (lead < 0x80) {
            chars.push_back({lead, bytes});
        } else if (lead >= 0xC2 && lead <= 0xF4 && bytes.size() == length &&
                   platform::is_valid_utf8(bytes)) {
            char32_t code = lead & (0x7F >> length);
            for (const char c : bytes.substr(1)) code = (code << 6) | (c & 0x3F);
            chars.push_back({code, bytes});
        } else {
            chars.push_back({std::nullopt, key.substr(i, 1)});
            i += 1;
            continue;
        }
        i += length;
    }
    return chars;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `digits` hex digits at `at`, or -1.
long hex_at(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) return -1;
    long value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int d = hex_digit(text[at + i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// Where each form of `c` that `text` holds at `at` ends, added to `ends`: the bytes as they are,
// a JSON escape (\" \\ \/ \b \f \n \r \t, \uXXXX in either case, a surrogate pair past U+FFFF:
// PHP's json_encode escapes / and every non-ASCII character), or the bytes percent-encoded (%XX
// in either case, + for a space).
void forms_at(std::string_view text, std::size_t at, const KeyChar& c,
              std::vector<std::size_t>& ends) {
    if (text.substr(at, c.bytes.size()) == c.bytes) ends.push_back(at + c.bytes.size());
    if (c.code && at + 1 < text.size() && text[at] == '\\') {
        const char32_t code = *c.code;
        constexpr std::string_view shorts = "\"\\/\b\f\n\r\t";
        constexpr std::string_view letters = "\"\\/bfnrt";
        const std::size_t which = letters.find(text[at + 1]);
        if (which != std::string_view::npos && code == static_cast<unsigned char>(shorts[which])) {
            ends.push_back(at + 2);
        }
        if (text[at + 1] == 'u') {
            const long unit = hex_at(text, at + 2, 4);
            if (code <= 0xFFFF && unit == static_cast<long>(code)) ends.push_back(at + 6);
            if (code > 0xFFFF && unit == static_cast<long>(0xD800 + ((code - 0x10000) >> 10)) &&
                text.substr(at + 6, 2) == "\\u" &&
                hex_at(text, at + 8, 4) == static_cast<long>(0xDC00 + ((code - 0x10000) & 0x3FF))) {
                ends.push_back(at + 12);
            }
        }
    }
    if (c.bytes == " " && at < text.size() && text[at] == '+') ends.push_back(at + 1);
    std::size_t p = at;
    for (const char b : c.bytes) {
        if (p >= text.size() || text[p] != '%' ||
            hex_at(text, p + 1, 2) != static_cast<unsigned char>(b)) {
            return;
        }
        p += 3;
    }
    ends.push_back(p);
}

}  // namespace

std::string mask_key(std::string text, std::string_view key) {
    if (key.size() < 4) return text;
    const std::vector<KeyChar> chars = key_chars(key);
    // Each character of the key may come in any of its forms, so every way through is followed:
    // the ends reachable after each character, the longest kept.
    std::vector<std::size_t> ends;
    std::vector<std::size_t> next;
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size();) {
        ends.assign(1, at);
        for (const KeyChar& c : chars) {
            next.clear();
            for (const std::size_t end : ends) forms_at(text, end, c, next);
            std::ranges::sort(next);
            next.erase(std::unique(next.begin(), next.end()), next.end());
            ends.swap(next);
            if (ends.empty()) break;
        }
        if (ends.empty()) {
            ++at;
            continue;
        }
        out.append(text, copied, at - copied);
        out += "***";
        at = copied = ends.back();
    }
    if (copied == 0) return text;
    out.append(text, copied);
    return out;
}

}  // namespace zorvex::backend
