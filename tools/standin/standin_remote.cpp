// The stand-in backend for test programs that cannot embed it (the Windows edition's, under
// Wine): each StandinBackend asks zorvex-standin-control, a Linux program on 127.0.0.1 whose
// address is in ZORVEX_STANDIN_CONTROL, to run one, and drives it from there. The same class
// and the same behaviour as the embedded one. It speaks to the control program through WinHTTP
// directly rather than through the program's transport, so a fault of the transport under test
// can never hide itself by also breaking the harness.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winhttp.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "remote_protocol.hpp"
#include "standin.hpp"

namespace zorvex::tools {
namespace {

// The control program's replies hold at most the recorded requests of one test.
constexpr std::size_t reply_limit = 256u << 20;

struct InternetHandle {
    HINTERNET h;
    explicit InternetHandle(HINTERNET handle) : h(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (h != nullptr) ::WinHttpCloseHandle(h);
    }
};

std::string control_address() {
    const char* address = std::getenv("ZORVEX_STANDIN_CONTROL");
    if (address == nullptr || *address == '\0') {
        throw std::runtime_error(
            "ZORVEX_STANDIN_CONTROL is not set: start zorvex-standin-control and set it to "
            "http://127.0.0.1:PORT (tools/test-windows.sh does both)");
    }
    return address;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("stand-in control: " + what + " failed (" +
                             std::to_string(::GetLastError()) + ")");
}

// The address and the paths are ASCII, so each byte is its own UTF-16 unit.
std::wstring wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// A call with a body is a POST, one without a GET.
nlohmann::json call(const std::string& path,
                    const std::optional<nlohmann::json>& body = std::nullopt) {
    const std::wstring url = wide(control_address() + path);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) fail("URL");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);

    // The control program is on loopback: no proxy has any business here.
    InternetHandle session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.h == nullptr) fail("WinHttpOpen");
    InternetHandle connection(::WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (connection.h == nullptr) fail("WinHttpConnect");
    InternetHandle request(::WinHttpOpenRequest(connection.h, body ? L"POST" : L"GET",
                                                target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (request.h == nullptr) fail("WinHttpOpenRequest");
    std::string payload = body ? body->dump() : std::string();
    const wchar_t* headers =
        body ? L"Content-Type: application/json\r\n" : WINHTTP_NO_ADDITIONAL_HEADERS;
    const auto size = static_cast<DWORD>(payload.size());
    if (!::WinHttpSendRequest(request.h, headers, body ? static_cast<DWORD>(-1L) : 0,
                              payload.empty() ? WINHTTP_NO_REQUEST_DATA : payload.data(), size,
                              size, 0)) {
        fail("sending " + path);
    }
    if (!::WinHttpReceiveResponse(request.h, nullptr)) fail("the reply to " + path);
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                               WINHTTP_NO_HEADER_INDEX)) {
        fail("the status of " + path);
    }
    std::string reply;
    for (;;) {
        char chunk[16384];
        DWORD got = 0;
        if (!::WinHttpReadData(request.h, chunk, sizeof chunk, &got)) fail("reading " + path);
        if (got == 0) break;
        if (reply.size() + got > reply_limit)
            throw std::runtime_error("stand-in control: reply too large");
        reply.append(chunk, got);
    }
    if (status < 200 || status > 299) {
        throw std::runtime_error("stand-in control: " + path + " answered " +
                                 std::to_string(status) + " " + reply);
    }
    if (reply.empty()) return nullptr;
    return nlohmann::json::parse(reply);
}

}  // namespace

nlohmann::json RecordedRequest::to_json() const {
    nlohmann::json h = nlohmann::json::array();
    for (const auto& [name, value] : headers) h.push_back({name, value});
    return {{"method", method}, {"path", path}, {"headers", h}, {"body", body}};
}

class StandinBackend::Impl {
  public:
    int id = 0;
    int port = 0;
    std::string base() const { return "/backends/" + std::to_string(id); }
};

StandinBackend::StandinBackend(StandinOptions options, int port) : impl_(std::make_unique<Impl>()) {
    if (port != 0) throw std::runtime_error("the remote stand-in picks its own port");
    if (options.on_request) throw std::runtime_error("the remote stand-in has no on_request");
    const auto created = call("/backends", remote::options_to_json(options));
    impl_->id = created.at("id");
    impl_->port = created.at("port");
}

StandinBackend::~StandinBackend() {
    try {
        call(impl_->base() + "/delete", nlohmann::json::object());
    } catch (...) {
    }
}

int StandinBackend::port() const {
    return impl_->port;
}

std::string StandinBackend::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/v1";
}

void StandinBackend::set_fault(std::optional<Fault> fault) {
    call(impl_->base() + "/fault", remote::fault_to_json(fault));
}

void StandinBackend::set_seasons(nlohmann::json documents) {
    call(impl_->base() + "/seasons", documents);
}

std::vector<RecordedRequest> StandinBackend::requests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : call(impl_->base() + "/requests")) {
        out.push_back(remote::request_from_json(r));
    }
    return out;
}

std::vector<nlohmann::json> StandinBackend::documents() const {
    std::vector<nlohmann::json> out;
    for (const auto& d : call(impl_->base() + "/documents")) out.push_back(d);
    return out;
}

std::uint64_t StandinBackend::streamed_bytes() const {
    return call(impl_->base() + "/streamed").at("bytes");
}

void StandinBackend::stop() {
    call(impl_->base() + "/stop", nlohmann::json::object());
}

}  // namespace zorvex::tools
