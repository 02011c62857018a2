// The stand-in backend for test programs that cannot embed it (the Windows edition's, under
// Wine): each StandinBackend asks zorvex-standin-control, a Linux program on 127.0.0.1 whose
// address is in ZORVEX_STANDIN_CONTROL, to run one, and drives it from there. The same class
// and the same behaviour as the embedded one, over the program's own HTTP transport.

#include <cstdlib>
#include <stdexcept>

#include "http.hpp"
#include "remote_protocol.hpp"
#include "standin.hpp"

namespace zorvex::tools {
namespace {

namespace detail = backend::detail;

std::string control_address() {
    const char* address = std::getenv("ZORVEX_STANDIN_CONTROL");
    if (address == nullptr || *address == '\0') {
        throw std::runtime_error(
            "ZORVEX_STANDIN_CONTROL is not set: start zorvex-standin-control and set it to "
            "http://127.0.0.1:PORT (tools/test-windows.sh does both)");
    }
    return address;
}

// A call with a body is a POST, one without a GET: all the transport knows.
nlohmann::json call(const std::string& path, const std::optional<nlohmann::json>& body = std::nullopt) {
    detail::HttpRequest request;
    request.url = control_address() + path;
    if (body) {
        request.body = body->dump();
        request.headers.emplace_back("Content-Type", "application/json");
    }
    request.max_body = 256u << 20;
    request.max_error_body = 4096;
    const auto reply = detail::perform(request);
    if (!reply) throw std::runtime_error("stand-in control: " + reply.error());
    if (reply.value().status < 200 || reply.value().status > 299 || !reply.value().body_complete) {
        throw std::runtime_error("stand-in control: " + path + " answered " +
                                 std::to_string(reply.value().status) + " " + reply.value().body);
    }
    if (reply.value().body.empty()) return nullptr;
    return nlohmann::json::parse(reply.value().body);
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

int StandinBackend::port() const { return impl_->port; }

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

void StandinBackend::stop() { call(impl_->base() + "/stop", nlohmann::json::object()); }

}  // namespace zorvex::tools
