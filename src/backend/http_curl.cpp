// The HTTP exchange over libcurl: a fresh easy handle per call.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <memory>
#include <string_view>

#include "http.hpp"

namespace zorvex::backend::detail {
namespace {

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* h) const noexcept { curl_url_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct CurlStringDeleter {
    void operator()(char* s) const noexcept { curl_free(s); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// The endpoint must be an absolute URL with a host: libcurl alone would guess "http://" for a
// bare "host:port". Spaces and other characters a path cannot hold are percent-encoded.
Result<UrlHandle> parse_url(const std::string& url) {
    UrlHandle handle(curl_url());
    if (!handle) return Error{"out of memory"};
    const CURLUcode rc =
        curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE);
    if (rc != CURLUE_OK) return Error{std::string("URL rejected: ") + curl_url_strerror(rc)};
    char* host = nullptr;
    const CURLUcode host_rc = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
    CurlString owned_host(host);
    if (host_rc != CURLUE_OK || host == nullptr || *host == '\0') {
        return Error{std::string("URL rejected: ") + curl_url_strerror(CURLUE_NO_HOST)};
    }
    return handle;
}

struct Transfer {
    std::stop_token stop;
    std::size_t max_body = 0;
    std::size_t max_error_body = 0;
    std::size_t limit = 0;  // the one that applies, once the final status is known
    std::string body;
    long last_status = 0;
    std::string retry_after;  // of the latest header block
    bool final_headers_done = false;
    bool over_limit = false;
};

// Returning less than was given makes libcurl end the transfer with CURLE_WRITE_ERROR, so
// nothing past the limit is read beyond the buffer already in hand.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::size_t room = t->limit - t->body.size();
    if (n > room) {
        t->body.append(data, room);
        t->over_limit = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// Tells apart "no reply at all" from "a reply whose body then failed": only the second has
// seen the blank line that ends a final (non-1xx) header block.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        long code = 0;
        for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1;
             i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
            code = code * 10 + (line[i] - '0');
        }
        t->last_status = code;
        t->retry_after.clear();
    } else if (line.size() > 12 &&
               std::equal(line.begin(), line.begin() + 12, "retry-after:", [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               })) {
        std::string_view value = line.substr(12);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        t->retry_after = value.substr(0, 64);
    } else if ((line == "\r\n" || line == "\n") && t->last_status >= 200) {
        t->final_headers_done = true;
        t->limit = t->last_status <= 299 ? t->max_body : t->max_error_body;
        if (t->limit == 0) {
            // The body is not wanted: end here rather than wait for it.
            t->over_limit = true;
            return 0;
        }
    }
    return size * count;
}

// libcurl calls this at least once a second, also while it waits to connect or for a reply.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

Result<HttpResponse> perform(const HttpRequest& request, bool* timed_out) {
    if (timed_out != nullptr) *timed_out = false;
    auto url = parse_url(request.url);
    if (!url) return Error{url.error()};
    if (auto refused = refused_header(request)) return Error{std::move(*refused)};

    HeaderList headers;
    auto append = [&headers](const std::string& line) -> bool {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) return false;
        (void)headers.release();
        headers.reset(next);
        return true;
    };
    for (const auto& [name, value] : request.headers) {
        // "Name:" with nothing after it would make libcurl drop the header; "Name;" sends it empty.
        if (!append(value.empty() ? name + ";" : name + ": " + value))
            return Error{"out of memory"};
    }
    // An "Expect: 100-continue" round trip only delays the body; the server never refuses it.
    if (!append("Expect:")) return Error{"out of memory"};

    EasyHandle easy(curl_easy_init());
    if (!easy) return Error{"out of memory"};
    CURL* h = easy.get();

    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.stop = request.timeouts.stop;
    transfer.max_body = request.max_body;
    transfer.max_error_body = request.max_error_body;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_CURLU, url.value().get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Signals are no use for time-outs on a thread that is not the main one.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.timeouts.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (transfer.stop.stop_possible()) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    // A proxy's "200 Connection established" must not pass for the server's final header block.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.body) {
        // With an explicit size the body may hold any bytes; the caller's string outlives perform.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (request.delete_method) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    }

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return Error{"request abandoned: the program is ending"};
    if (rc != CURLE_OK && !transfer.final_headers_done) {
        if (timed_out != nullptr) *timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        return Error{one_line(error_buffer[0] != '\0' ? std::string_view(error_buffer)
                                                      : std::string_view(curl_easy_strerror(rc)))};
    }
    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = status != 0 ? status : transfer.last_status;
    response.body = std::move(transfer.body);
    response.body_complete = rc == CURLE_OK;
    response.body_over_limit = transfer.over_limit;
    response.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    response.retry_after = std::move(transfer.retry_after);
    return response;
}

}  // namespace zorvex::backend::detail

namespace zorvex::backend {

TransportScope::TransportScope() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}
TransportScope::~TransportScope() {
    curl_global_cleanup();
}

}  // namespace zorvex::backend
