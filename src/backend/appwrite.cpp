#include "zorvex/backend/appwrite.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http.hpp"
#include "zorvex/config/debug_log.hpp"
#include "zorvex/config/text_file.hpp"

namespace zorvex::backend {
namespace {

constexpr std::string_view seasons_collection = "zorvex_seasons";

// Reply limits; the README's "Limits on backend replies" gives the reasons for the figures.
// Appwrite's default page of 25 small season documents is a few KiB.
constexpr std::size_t season_list_limit = 4 * 1024 * 1024;
// Enough to know the size of any ordinary error page, to say it in the mark of a cut text.
constexpr std::size_t upload_error_limit = 64 * 1024;
// An error text goes into a log line, its echo on stderr and an event for the page.
constexpr std::size_t error_text_limit = 2 * 1024;
// Appwrite's document ids are at most 36 characters; a season id is a short name.
constexpr std::size_t season_id_limit = 256;

std::string documents_url(const config::WatchConfig& cfg, std::string_view collection_id) {
    std::string url = cfg.appwrite_endpoint;
    url += "/databases/";
    url += cfg.db_id;
    url += "/collections/";
    url += collection_id;
    url += "/documents";
    return url;
}

std::vector<std::pair<std::string, std::string>> auth_headers(const config::WatchConfig& cfg) {
    return {{"X-Appwrite-Project", cfg.appwrite_project},
            {"X-Appwrite-Key", cfg.appwrite_api_key}};
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Appwrite's error types are short snake_case names; anything longer is not one.
constexpr std::size_t error_type_limit = 128;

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
    std::string text = mask_key(config::to_utf8_lossy(reply.body), key);
    if (text.size() <= error_text_limit && !reply.body_over_limit) return text;
    const std::string size = reply.body_over_limit ? "more than " + std::to_string(upload_error_limit)
                                                   : std::to_string(reply.body.size());
    if (text.size() <= error_text_limit) return text + "… [cut: " + size + " bytes in all]";
    return cut_text(std::move(text), size);
}

// A reply whose body was still coming when the request's time ran out.
std::string timed_out_text(const HttpTimeouts& timeouts, long status) {
    return "timed out after " + std::to_string(timeouts.total.count()) +
           " ms reading the reply (HTTP " + std::to_string(status) + " " +
           std::string(reason_phrase(status)) + ")";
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
        out.message = size <= error_text_limit ? std::move(m) : cut_text(std::move(m), std::to_string(size));
    }
}

// The one place a reply that is no success becomes a BackendError.
BackendError refusal(const detail::HttpResponse& reply, const HttpTimeouts& timeouts,
                     std::string_view key) {
    BackendError out;
    out.status = reply.status;
    out.retry_after = detail::retry_after_seconds(reply.retry_after, std::chrono::system_clock::now());
    if (reply.timed_out) {
        out.timed_out = true;
        out.text = timed_out_text(timeouts, reply.status);
        return out;
    }
    if (!reply.body_complete && !reply.body_over_limit) {
        out.text = "unknown error";
        return out;
    }
    if (reply.body_complete) read_appwrite_error(config::to_utf8_lossy(reply.body), key, out);
    out.text = error_text(reply, key);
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
        const auto c = static_cast<unsigned char>(id[i]);
        const bool c1 = c == 0xC2 && i + 1 < id.size() &&
                        static_cast<unsigned char>(id[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(id[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) return std::string("control characters");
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
    const auto documents = reply.find("documents");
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

std::optional<BackendError> create_document(const config::WatchConfig& cfg,
                                            std::string_view body_json,
                                            const HttpTimeouts& timeouts) {
    detail::HttpRequest request;
    request.url = documents_url(cfg, cfg.collection_id);
    request.headers = auth_headers(cfg);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::string(body_json);
    request.timeouts = timeouts;
    request.max_body = 0;  // success needs the status alone
    request.max_error_body = upload_error_limit;

    auto sent = send_request(request, cfg.appwrite_api_key);
    if (!sent.reply) return std::move(sent.failure);
    if (is_success(sent.reply->status)) return std::nullopt;
    return refusal(*sent.reply, timeouts, cfg.appwrite_api_key);
}

std::string fetch_active_season(const config::WatchConfig& cfg, const HttpTimeouts& timeouts) {
    detail::HttpRequest request;
    request.url = documents_url(cfg, seasons_collection);
    request.headers = auth_headers(cfg);
    request.timeouts = timeouts;
    request.max_body = season_list_limit;
    request.max_error_body = 0;  // the log line names the status alone

    auto reply = detail::perform(request);
    if (!reply) {
        config::debug_log("season fetch error: " + mask_key(reply.error(), cfg.appwrite_api_key) +
                          ", using default");
        return cfg.season_id;
    }
    const long status = reply.value().status;
    if (!is_success(status)) {
        config::debug_log("season fetch failed (HTTP " + std::to_string(status) + " " +
                          std::string(reason_phrase(status)) + "), using default");
        return cfg.season_id;
    }
    if (reply.value().timed_out) {
        config::debug_log("season fetch error: " + timed_out_text(timeouts, status) +
                          ", using default");
        return cfg.season_id;
    }
    // A list past its limit counts as unreadable.
    if (reply.value().body_complete) {
        auto found = active_season_in(config::to_utf8_lossy(reply.value().body), cfg.appwrite_api_key);
        if (found.season) {
            config::debug_log("season from Appwrite: " + *found.season);
            return std::move(*found.season);
        }
        if (found.refused) {
            config::debug_log("season id from Appwrite refused (" + *found.refused +
                              "), using default");
            return cfg.season_id;
        }
    }
    config::debug_log("no active season found in Appwrite, using default");
    return cfg.season_id;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

namespace {

// A member name with a space and a colon: Appwrite attribute keys allow neither, so no
// collection can have it, and the document is refused as soon as its structure is checked.
constexpr std::string_view probe_member = "zorvex check: creates nothing";
constexpr std::size_t probe_reply_limit = 64 * 1024;

}  // namespace

SeasonLookup look_up_active_season(const config::WatchConfig& cfg, const HttpTimeouts& timeouts) {
    detail::HttpRequest request;
    request.url = documents_url(cfg, seasons_collection);
    request.headers = auth_headers(cfg);
    request.timeouts = timeouts;
    request.max_body = season_list_limit;
    request.max_error_body = 0;

    SeasonLookup out;
    out.season = cfg.season_id;
    auto reply = detail::perform(request);
    if (!reply) {
        out.reason = mask_key(reply.error(), cfg.appwrite_api_key);
        return out;
    }
    const long status = reply.value().status;
    if (!is_success(status)) {
        out.reason = "HTTP " + std::to_string(status) + " " + std::string(reason_phrase(status));
        return out;
    }
    out.answered = true;
    if (reply.value().body_complete) {
        auto found = active_season_in(config::to_utf8_lossy(reply.value().body), cfg.appwrite_api_key);
        if (found.season) {
            out.season = std::move(*found.season);
            out.from_backend = true;
            return out;
        }
        if (found.refused) {
            out.reason = "the active season's id is refused (" + *found.refused + ")";
            return out;
        }
    }
    out.reason = "no active season";
    return out;
}

WriteProbe probe_race_collection(const config::WatchConfig& cfg, const HttpTimeouts& timeouts) {
    nlohmann::json data = nlohmann::json::object();
    data[std::string(probe_member)] = true;
    const nlohmann::json envelope{{"data", std::move(data)}, {"documentId", "unique()"}};

    detail::HttpRequest request;
    request.url = documents_url(cfg, cfg.collection_id);
    request.headers = auth_headers(cfg);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = envelope.dump();
    request.timeouts = timeouts;
    request.max_body = probe_reply_limit;
    request.max_error_body = probe_reply_limit;

    WriteProbe out;
    auto sent = send_request(request, cfg.appwrite_api_key);
    if (!sent.reply) {
        out.error = std::move(sent.failure);
        return out;
    }
    const long status = sent.reply->status;
    if (is_success(status)) {
        out.error.status = status;
        const auto created = nlohmann::json::parse(config::to_utf8_lossy(sent.reply->body), nullptr,
                                                   /*allow_exceptions=*/false);
        const auto id = created.is_object() ? created.find("$id") : created.end();
        if (id != created.end() && id->is_string() && id->get_ref<const std::string&>().size() <= 255) {
            out.created_id = mask_key(id->get<std::string>(), cfg.appwrite_api_key);
        }
    } else {
        out.error = refusal(*sent.reply, timeouts, cfg.appwrite_api_key);
    }
    if (is_success(status)) {
        out.access = WriteAccess::created;
    } else if (status == 400 && out.error.type == "document_invalid_structure") {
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

std::string mask_key(std::string text, std::string_view key) {
    if (key.size() < 4) return text;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) {
        text.replace(at, key.size(), "***");
    }
    return text;
}

}  // namespace zorvex::backend
