#include "zorvex/shell/panel_server.hpp"

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <optional>
#include <thread>

#include "zorvex/config/platform.hpp"
#include "zorvex/shell/event_script.hpp"
#include "zorvex/watcher/event_sink.hpp"

namespace zorvex::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Everything a browser tab legitimately sends is small; anything larger is not the page.
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
constexpr std::size_t kMaxCallBytes = 64 * 1024;
constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kMaxStreams = 16;
// A tab that stops reading its events is dropped rather than buffered for without end.
constexpr std::size_t kMaxQueuedEventBytes = 1024 * 1024;
constexpr auto kRequestTimeout = 30s;
constexpr auto kCallTimeout = 120s;
constexpr auto kHeartbeat = 15s;

constexpr std::string_view kBridgePath = "/bridge.js";
constexpr std::string_view kCallPath = "/call";
constexpr std::string_view kEventsPath = "/events";
constexpr std::string_view kModuleScriptTag = "<script type=\"module\"";

std::string hex(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// Compares in time that does not depend on where the texts differ.
bool same_secret(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
    }
    return diff == 0;
}

std::string refusal_envelope(std::string_view why) {
    return CallOutcome{CallOutcome::Kind::failure, std::string(why)}.envelope();
}

}  // namespace

// One open event stream: lines waiting to be written, and a timer its writer sleeps on.
struct EventStream {
    explicit EventStream(asio::any_io_executor executor) : wake(std::move(executor)) {}
    asio::steady_timer wake;
    std::deque<std::string> lines;
    std::size_t queued_bytes = 0;
    bool overflowed = false;
};

class PanelServer::Impl : public std::enable_shared_from_this<PanelServer::Impl> {
  public:
    Impl(const AppConfig& config, ShellCore& core, PostToUi post)
        : config_(config), core_(core), post_(std::move(post)), acceptor_(io_) {}

    Status open();
    void run() {
        // Handlers on the server's thread hold `this`: the thread is joined before the end.
        thread_ = std::thread([this] {
            try {
                io_.run();
            } catch (...) {
                // The server ends; the program goes on with its tray.
            }
        });
    }
    void stop() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/#" + secret_; }
    std::size_t open_streams() const { return stream_count_.load(); }
    void deliver(std::string line);

  private:
    using Request = http::request<http::string_body>;
    using Response = http::response<http::string_body>;

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(tcp::socket socket);
    asio::awaitable<bool> answer_call(beast::tcp_stream& stream, const Request& request);
    asio::awaitable<void> stream_events(beast::tcp_stream& stream, const Request& request);

    // The checks every request passes before anything else; an empty text means it may go on.
    std::string refusal(const Request& request) const;
    bool holds_secret(const Request& request) const;
    Response reply(const Request& request, http::status status, std::string body,
                   std::string_view content_type) const;
    // The headers every answer carries: the content policy, and nothing kept or guessed.
    template <class Body>
    void guard(http::response<Body>& res) const {
        res.set("Content-Security-Policy", policy_);
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
    }
    void last_stream_closed();

    const AppConfig& config_;
    ShellCore& core_;
    PostToUi post_;
    asio::io_context io_{1};
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::string secret_;
    std::string host_;    // "127.0.0.1:{port}"
    std::string origin_;  // "http://127.0.0.1:{port}"
    std::string policy_;
    std::string page_;  // the packaged page with the bridge script ahead of its module
    std::size_t connections_ = 0;
    std::list<std::shared_ptr<EventStream>> streams_;  // touched on the server's thread only
    std::atomic<std::size_t> stream_count_{0};
};

Status PanelServer::Impl::open() {
    std::array<unsigned char, kPanelSecretBytes> random{};
    if (!config::random_bytes(random)) return Error{"no random source for the panel's secret"};
    secret_ = hex(random);

    const PackagedAsset* index = config_.find_asset("/");
    const auto module_at =
        index == nullptr ? std::string_view::npos : index->body.find(kModuleScriptTag);
    if (module_at == std::string_view::npos) return Error{"the packaged page has no module script"};
    page_.assign(index->body.substr(0, module_at));
    page_ += "<script src=\"";
    page_ += kBridgePath;
    page_ += "\"></script>\n  ";
    page_ += index->body.substr(module_at);

    // No other site may frame the panel; everything else is the page's own policy.
    policy_ = config_.content_policy + "; frame-ancestors 'none'";

    beast::error_code error;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(loopback.protocol(), error);
    if (!error) acceptor_.bind(loopback, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) return Error{"cannot listen on 127.0.0.1: " + error.message()};
    port_ = acceptor_.local_endpoint(error).port();
    if (error) return Error{"cannot listen on 127.0.0.1: " + error.message()};
    host_ = "127.0.0.1:" + std::to_string(port_);
    origin_ = "http://" + host_;

    asio::co_spawn(io_, accept_loop(), asio::detached);
    return success();
}

asio::awaitable<void> PanelServer::Impl::accept_loop() {
    for (;;) {
        auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted) co_return;
        if (error) {
            // Out of descriptors and the like: wait a little rather than spin.
            asio::steady_timer pause(io_, 100ms);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        if (connections_ >= kMaxConnections) continue;  // the socket closes as it goes
        ++connections_;
        asio::co_spawn(io_, serve(std::move(socket)),
                       [this](std::exception_ptr) { --connections_; });
    }
}

asio::awaitable<void> PanelServer::Impl::serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kMaxHeaderBytes);
        parser.body_limit(kMaxCallBytes);
        stream.expires_after(kRequestTimeout);
        auto [read_error, ignored] =
            co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (read_error) co_return;  // closed, timed out, too large or not HTTP
        const Request& request = parser.get();

        bool keep_open = request.keep_alive();
        if (std::string why = refusal(request); !why.empty()) {
            Response res =
                reply(request, http::status::forbidden, refusal_envelope(why), "application/json");
            res.keep_alive(false);
            co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
            co_return;
        }

        const std::string_view target = request.target();
        if (target == kEventsPath && request.method() == http::verb::get) {
            co_await stream_events(stream, request);
            co_return;
        }
        if (target == kCallPath && request.method() == http::verb::post) {
            keep_open = co_await answer_call(stream, request) && keep_open;
        } else {
            Response res;
            const PackagedAsset* asset = nullptr;
            if (request.method() != http::verb::get) {
                res = reply(request, http::status::method_not_allowed, "", "text/plain");
            } else if (target == "/" || target == "/index.html") {
                res = reply(request, http::status::ok, page_, "text/html; charset=utf-8");
            } else if (target == kBridgePath) {
                res = reply(request, http::status::ok, std::string(config_.browser_bridge_script),
                            "text/javascript; charset=utf-8");
            } else if ((asset = config_.find_asset(target)) != nullptr) {
                res =
                    reply(request, http::status::ok, std::string(asset->body), asset->content_type);
            } else {
                res = reply(request, http::status::not_found, "", "text/plain");
            }
            res.keep_alive(keep_open);
            stream.expires_after(kRequestTimeout);
            auto [write_error, written] =
                co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
            if (write_error) co_return;
        }
        if (!keep_open) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

std::string PanelServer::Impl::refusal(const Request& request) const {
    // A name other than the loopback address and port is a page of some other site that got its
    // host name resolved to 127.0.0.1.
    if (request[http::field::host] != host_) return "wrong Host";
    // Browsers send Origin on every cross-origin request and on same-origin POSTs; what differs
    // from the panel's own origin comes from another site.
    if (const auto origin = request.find(http::field::origin);
        origin != request.end() && origin->value() != origin_) {
        return "foreign Origin";
    }
    const std::string_view target = request.target();
    if ((target == kCallPath || target == kEventsPath) && !holds_secret(request)) {
        return "missing or wrong secret";
    }
    return {};
}

bool PanelServer::Impl::holds_secret(const Request& request) const {
    const auto field = request.find(kPanelSecretHeader);
    return field != request.end() && same_secret(field->value(), secret_);
}

PanelServer::Impl::Response PanelServer::Impl::reply(const Request& request, http::status status,
                                                     std::string body,
                                                     std::string_view content_type) const {
    Response res{status, request.version()};
    res.set(http::field::content_type, content_type);
    guard(res);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

asio::awaitable<bool> PanelServer::Impl::answer_call(beast::tcp_stream& stream,
                                                     const Request& request) {
    // The shell answers on its UI thread; the answer comes back here through the timer, which
    // is only ever touched on this thread.
    struct Pending {
        explicit Pending(asio::any_io_executor executor) : done(std::move(executor)) {}
        asio::steady_timer done;
        std::optional<std::string> envelope;
    };
    auto pending = std::make_shared<Pending>(io_.get_executor());
    pending->done.expires_after(kCallTimeout);
    std::weak_ptr<Impl> weak = weak_from_this();
    post_([this, weak, pending, message = request.body()] {
        if (weak.expired()) return;
        core_.handle_message(message, [weak, pending](std::string envelope) {
            const auto self = weak.lock();
            if (!self) return;
            asio::post(self->io_, [pending, envelope = std::move(envelope)]() mutable {
                pending->envelope = std::move(envelope);
                pending->done.cancel();
            });
        });
    });
    co_await pending->done.async_wait(asio::as_tuple(asio::use_awaitable));

    Response res =
        pending->envelope
            ? reply(request, http::status::ok, std::move(*pending->envelope), "application/json")
            : reply(request, http::status::gateway_timeout,
                    refusal_envelope("the program did not answer"), "application/json");
    res.keep_alive(request.keep_alive());
    stream.expires_after(kRequestTimeout);
    auto [error, written] =
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    co_return !error;
}

asio::awaitable<void> PanelServer::Impl::stream_events(beast::tcp_stream& stream,
                                                       const Request& request) {
    if (streams_.size() >= kMaxStreams) {
        Response res = reply(request, http::status::service_unavailable,
                             refusal_envelope("too many open panels"), "application/json");
        res.keep_alive(false);
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    auto events = std::make_shared<EventStream>(io_.get_executor());
    streams_.push_back(events);
    const auto mine = std::prev(streams_.end());
    // Counted before the header goes out: the page subscribes only once it has the header.
    stream_count_.fetch_add(1);

    http::response<http::empty_body> res{http::status::ok, request.version()};
    res.set(http::field::content_type, "application/x-ndjson; charset=utf-8");
    guard(res);
    res.chunked(true);
    http::response_serializer<http::empty_body> header(res);
    stream.expires_after(kRequestTimeout);
    auto [header_error, sent] =
        co_await http::async_write_header(stream, header, asio::as_tuple(asio::use_awaitable));

    bool open = !header_error;
    while (open && !events->overflowed) {
        if (events->lines.empty()) {
            events->wake.expires_after(kHeartbeat);
            co_await events->wake.async_wait(asio::as_tuple(asio::use_awaitable));
            // A quiet stream still writes an empty line now and then, so a closed tab is noticed.
            if (events->lines.empty()) events->lines.emplace_back("\n");
        }
        std::string line = std::move(events->lines.front());
        events->lines.pop_front();
        events->queued_bytes -= std::min(events->queued_bytes, line.size());
        stream.expires_after(kRequestTimeout);
        auto [error, written] = co_await asio::async_write(
            stream, http::make_chunk(asio::buffer(line)), asio::as_tuple(asio::use_awaitable));
        open = !error;
    }

    streams_.erase(mine);
    if (stream_count_.fetch_sub(1) == 1) last_stream_closed();
}

void PanelServer::Impl::last_stream_closed() {
    // With no tab left, the subscriptions of the closed ones go too; a tab subscribes again
    // each time its stream opens, so nothing is lost by a tab that reconnects.
    std::weak_ptr<Impl> weak = weak_from_this();
    post_([this, weak] {
        if (!weak.expired() && stream_count_.load() == 0) core_.page_replaced();
    });
}

void PanelServer::Impl::deliver(std::string line) {
    asio::post(io_, [this, line = std::move(line)] {
        for (const auto& events : streams_) {
            if (events->queued_bytes + line.size() > kMaxQueuedEventBytes) {
                events->overflowed = true;
            } else {
                events->lines.push_back(line);
                events->queued_bytes += line.size();
            }
            events->wake.cancel();
        }
    });
}

PanelServer::PanelServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PanelServer::~PanelServer() {
    impl_->stop();
}

Result<std::unique_ptr<PanelServer>> PanelServer::start(const AppConfig& config, ShellCore& core,
                                                        PostToUi post) {
    try {
        auto impl = std::make_shared<Impl>(config, core, std::move(post));
        if (const Status opened = impl->open(); !opened) return Error{opened.error()};
        impl->run();
        return std::unique_ptr<PanelServer>(new PanelServer(std::move(impl)));
    } catch (const std::exception& e) {
        return Error{std::string("cannot start the panel server: ") + e.what()};
    }
}

std::uint16_t PanelServer::port() const {
    return impl_->port();
}
std::string PanelServer::url() const {
    return impl_->url();
}
std::size_t PanelServer::open_streams() const {
    return impl_->open_streams();
}

void PanelServer::deliver_event(std::string_view event, std::string_view payload) {
    impl_->deliver(event_envelope_json(event, payload) + "\n");
}

void BrowserTrayActions::emit(std::string_view event, std::string_view payload) {
    // Whether a tab still listens is known only once its stream is found closed, so the program
    // acts itself; the pages do the same on the event, and starting or stopping twice is harmless.
    if (event == watcher::kTrayAction) {
        commands_.dispatch(payload, [](Result<std::string>) {});  // its outcome shows in the events
    }
    core_.emit(event, payload);
}

}  // namespace zorvex::shell
