// The HTTP exchange on Windows, over WinHTTP: TLS against the system's certificate store, a
// fresh session for every request, no redirect followed. WinHTTP's own time-outs count per
// operation, and closing a handle does not cut a blocked call short everywhere (not under
// Wine), so each request runs on a worker thread and the caller waits for it no longer than
// the time-out of the whole request or a stop request.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "http.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "winhttp_session.hpp"
#include "zorvex/platform/wide_text.hpp"

namespace zorvex::backend::detail {
namespace {

struct InternetHandle {
    HINTERNET h = nullptr;
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET handle) : h(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (h != nullptr) ::WinHttpCloseHandle(h);
    }
};

// English texts for the failures a user meets, so the debug log reads the same whatever the
// language of the system; anything else comes from WinHTTP's own message table.
struct KnownError {
    DWORD code;
    const char* text;
};
constexpr KnownError kKnownErrors[] = {
    {ERROR_WINHTTP_CANNOT_CONNECT, "Could not connect to the server"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "The connection with the server was reset or ended"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "Could not resolve the server name"},
    {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
    {ERROR_WINHTTP_INVALID_URL, "URL rejected: invalid URL"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "URL rejected: only http and https are supported"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "The server returned an invalid or unrecognized reply"},
    {ERROR_WINHTTP_SECURE_FAILURE, "TLS failure: the server's certificate is not valid"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "TLS failure: the secure channel could not be set up"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "TLS failure: the certificate authority is not trusted"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "TLS failure: the certificate names another host"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "TLS failure: the certificate has expired"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, "TLS failure: the certificate has been revoked"},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED,
     "TLS failure: the server asks for a client certificate"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "The request was cancelled"},
    {ERROR_WINHTTP_SHUTDOWN, "WinHTTP is shutting down"},
    {ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
    {ERROR_OUTOFMEMORY, "out of memory"},
};

// Header text goes out byte for byte, as libcurl sends it: each byte becomes the UTF-16 unit of
// the same value, which WinHTTP writes back as that byte.
std::wstring wide_bytes(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (unsigned char c : text) out.push_back(static_cast<wchar_t>(c));
    return out;
}

std::string describe_error(DWORD code) {
    for (const auto& known : kKnownErrors) {
        if (known.code == code) return known.text;
    }
    wchar_t* message = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                         FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                     reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    std::string text;
    if (n != 0 && message != nullptr)
        text = one_line(platform::utf8_from_wide(std::wstring_view(message, n)));
    if (message != nullptr) ::LocalFree(message);
    if (text.empty()) text = "WinHTTP error " + std::to_string(code);
    return text;
}

}  // namespace

HINTERNET open_session(WinHttpOpenFunction open) {
    // The automatic type follows the user's own proxy settings and their auto-configuration, as
    // the user's browser does; the default type reads only the machine-wide WinHTTP setting,
    // which users rarely know of. Systems before Windows 8.1 refuse the automatic type, and there
    // the default type is the best there is. Wine takes the automatic type but goes direct with
    // it, where its default type would follow http_proxy.
    if (HINTERNET session = open(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
        return session;
    }
    return open(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                WINHTTP_NO_PROXY_BYPASS, 0);
}

namespace {

// Percent-encodes what a URL cannot hold as it stands (spaces, controls, bytes beyond ASCII),
// as libcurl's URL parser does, so WinHTTP gets a URL it can take apart.
std::string encode_url(std::string_view url) {
    static constexpr char hex[] = "0123456789abcdef";  // lower case, as libcurl writes it
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

struct ParsedUrl {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring target;  // path and query
};

Result<ParsedUrl> parse_url(const std::string& url) {
    const std::wstring wide = platform::wide_from_utf8(encode_url(url));
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wide.empty() ||
        !::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
        const DWORD code = wide.empty() ? ERROR_WINHTTP_INVALID_URL : ::GetLastError();
        return Error{code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME || code == ERROR_WINHTTP_INVALID_URL
                         ? describe_error(code)
                         : "URL rejected: " + describe_error(code)};
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return Error{describe_error(ERROR_WINHTTP_UNRECOGNIZED_SCHEME)};
    }
    if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) {
        return Error{"URL rejected: no host name in the URL"};
    }
    ParsedUrl parsed;
    parsed.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    parsed.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    parsed.port = parts.nPort;
    if (parts.lpszUrlPath != nullptr)
        parsed.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) {
        parsed.target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    }
    if (parsed.target.empty()) parsed.target = L"/";
    return parsed;
}

// The Content-Length the server announced, if any.
std::optional<std::uint64_t> content_length(HINTERNET request) {
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                               text, &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    bool any = false;
    for (const wchar_t* p = text; *p >= L'0' && *p <= L'9'; ++p) {
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(*p - L'0');
        any = true;
    }
    return any ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// The Retry-After header's value, if any; only ASCII is kept (its two forms are ASCII).
std::string retry_after(HINTERNET request) {
    wchar_t text[65] = {};
    DWORD size = sizeof text - sizeof text[0];
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RETRY_AFTER, WINHTTP_HEADER_NAME_BY_INDEX,
                               text, &size, WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    std::string out;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        if (*p < 0x20 || *p > 0x7E) return {};
        out += static_cast<char>(*p);
    }
    return out;
}

// One exchange, shared by the caller and the worker thread that makes it. The caller waits for
// the worker up to the whole time-out or a stop request; if it gives up first, it closes the
// request handle (which on Windows ends a blocked call at once) and returns, and the worker
// ends by itself within WinHTTP's own time-outs, owning everything it touches.
struct Exchange {
    HttpRequest request;
    ParsedUrl target;
    std::wstring header_block;
    // When the request's whole time runs out. WinHTTP's own time-outs start later than this and
    // Wine's end a blocked read as an early end of the body, so the worker itself tells a reply
    // that ended in time from one that ran out of it, whichever thread gets there first.
    std::chrono::steady_clock::time_point deadline;

    std::mutex mutex;
    std::condition_variable_any done_cv;
    bool done = false;
    long status = 0;  // once the reply's header block is in
    bool abandoned = false;
    HINTERNET handle = nullptr;  // the request handle while it is open
    std::optional<Result<HttpResponse>> result;

    // Closes the request handle once, whoever gets there first.
    void close_handle() {
        HINTERNET h = nullptr;
        {
            std::lock_guard lock(mutex);
            h = handle;
            handle = nullptr;
        }
        if (h != nullptr) ::WinHttpCloseHandle(h);
    }
};

Result<HttpResponse> run_exchange(Exchange& x) {
    const HttpRequest& request = x.request;
    // A fresh session per request: nothing (connections, cookies, credentials) outlives it.
    InternetHandle session(open_session());
    if (session.h == nullptr) return Error{describe_error(::GetLastError())};
    // Each operation gets at most the whole time-out, so the worker ends by itself even when
    // closing the handle does not cut a blocked call short.
    const int connect_ms = static_cast<int>(request.timeouts.connect.count());
    const int total_ms = static_cast<int>(request.timeouts.total.count());
    ::WinHttpSetTimeouts(session.h, total_ms, connect_ms, total_ms, total_ms);

    InternetHandle connection(::WinHttpConnect(session.h, x.target.host.c_str(), x.target.port, 0));
    if (connection.h == nullptr) return Error{describe_error(::GetLastError())};

    const HINTERNET h = ::WinHttpOpenRequest(connection.h,
                                             request.body            ? L"POST"
                                             : request.delete_method ? L"DELETE"
                                                                     : L"GET",
                                             x.target.target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             x.target.secure ? WINHTTP_FLAG_SECURE : 0);
    if (h == nullptr) return Error{describe_error(::GetLastError())};
    {
        std::lock_guard lock(x.mutex);
        if (x.abandoned) {
            ::WinHttpCloseHandle(h);
            return Error{"abandoned"};
        }
        x.handle = h;
    }
    const auto out_of_time = [&x] { return std::chrono::steady_clock::now() >= x.deadline; };
    struct CloseAtEnd {
        Exchange& x;
        ~CloseAtEnd() { x.close_handle(); }
    } close_at_end{x};

    DWORD response_ms = static_cast<DWORD>(total_ms);
    ::WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                       sizeof response_ms);
    // A redirect is answered as it stands: the backend never sends one, and following it would
    // carry the API key to another address.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);

    if (!x.header_block.empty() &&
        !::WinHttpAddRequestHeaders(h, x.header_block.c_str(),
                                    static_cast<DWORD>(x.header_block.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return Error{describe_error(::GetLastError())};
    }
    const std::string* body = request.body ? &*request.body : nullptr;
    const auto body_size = static_cast<DWORD>(body != nullptr ? body->size() : 0);
    if (!::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              body != nullptr ? const_cast<char*>(body->data()) : nullptr,
                              body_size, body_size, 0) ||
        !::WinHttpReceiveResponse(h, nullptr)) {
        const DWORD code = ::GetLastError();
        return Error{describe_error(out_of_time() ? DWORD{ERROR_WINHTTP_TIMEOUT} : code)};
    }

    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return Error{describe_error(::GetLastError())};
    }

    HttpResponse response;
    response.status = static_cast<long>(status);
    response.retry_after = retry_after(h);
    {
        std::lock_guard lock(x.mutex);
        x.status = response.status;
    }
    const std::optional<std::uint64_t> announced = content_length(h);
    const std::size_t limit =
        status >= 200 && status <= 299 ? request.max_body : request.max_error_body;
    if (limit == 0) {
        // The body is not wanted: end here rather than wait for it.
        response.body_complete = false;
        response.body_over_limit = true;
        return response;
    }
    char chunk[16384];
    for (;;) {
        DWORD got = 0;
        if (!::WinHttpReadData(h, chunk, sizeof chunk, &got)) {
            const DWORD code = ::GetLastError();
            response.body_complete = false;
            response.timed_out = code == ERROR_WINHTTP_TIMEOUT || out_of_time();
            break;
        }
        if (got == 0) {
            const bool whole = announced && response.body.size() >= *announced;
            if (!whole && out_of_time()) {
                // The read ended because the time did, not because the body did.
                response.body_complete = false;
                response.timed_out = true;
                break;
            }
            // A connection closed early reads as the end of the body: only the announced
            // length tells the two apart.
            if (announced && response.body.size() < *announced) response.body_complete = false;
            break;
        }
        const std::size_t room = limit - response.body.size();
        if (got > room) {
            // Only what fits is kept, and the connection is dropped rather than drained.
            response.body.append(chunk, room);
            response.body_complete = false;
            response.body_over_limit = true;
            break;
        }
        response.body.append(chunk, got);
    }
    return response;
}

}  // namespace

Result<HttpResponse> perform(const HttpRequest& request, bool* timed_out) {
    if (timed_out != nullptr) *timed_out = false;
    auto url = parse_url(request.url);
    if (!url) return Error{url.error()};
    if (auto refused = refused_header(request)) return Error{std::move(*refused)};

    std::wstring header_block;
    for (const auto& [name, value] : request.headers) {
        header_block += wide_bytes(name) + L": " + wide_bytes(value) + L"\r\n";
    }
    const std::stop_token stop = request.timeouts.stop;
    if (stop.stop_requested()) return Error{"request abandoned: the program is ending"};

    auto x = std::make_shared<Exchange>();
    x->request = request;
    x->target = std::move(url.value());
    x->header_block = std::move(header_block);
    x->deadline = std::chrono::steady_clock::now() + request.timeouts.total;
    try {
        std::thread([x] {
            std::optional<Result<HttpResponse>> result;
            try {
                result.emplace(run_exchange(*x));
            } catch (const std::bad_alloc&) {
                result.emplace(Error{"out of memory"});
            } catch (...) {
                result.emplace(Error{"request failed"});
            }
            std::lock_guard lock(x->mutex);
            x->result = std::move(result);
            x->done = true;
            x->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return Error{"cannot start a thread for the request"};
    }

    std::unique_lock lock(x->mutex);
    const bool done = x->done_cv.wait_until(lock, stop, x->deadline, [&] { return x->done; });
    if (done) {
        // A failure that names the time-out is one, whichever call of the exchange saw it.
        if (timed_out != nullptr && !x->result->ok()) {
            *timed_out = x->result->error() == describe_error(ERROR_WINHTTP_TIMEOUT);
        }
        return std::move(*x->result);
    }
    x->abandoned = true;
    const long status = x->status;
    lock.unlock();
    // On Windows this ends a blocked call at once; the worker cleans up after itself.
    x->close_handle();
    if (stop.stop_requested()) return Error{"request abandoned: the program is ending"};
    if (status == 0) {
        if (timed_out != nullptr) *timed_out = true;
        return Error{describe_error(ERROR_WINHTTP_TIMEOUT)};
    }
    // The header block was in and the body then ran out of time: a reply with a body cut short.
    HttpResponse response;
    response.status = status;
    response.body_complete = false;
    response.timed_out = true;
    return response;
}

}  // namespace zorvex::backend::detail

namespace zorvex::backend {

// WinHTTP needs no process-wide set-up.
TransportScope::TransportScope() = default;
TransportScope::~TransportScope() = default;

}  // namespace zorvex::backend
