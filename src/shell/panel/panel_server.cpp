#include "zorvex/shell/panel_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "zorvex/platform/system.hpp"
#include "zorvex/shell/event_script.hpp"
#include "zorvex/watcher/event_sink.hpp"

namespace zorvex::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Everything a browser tab legitimately sends is small; anything larger is not the page.
constexpr std::size_t kMaxHeadBytes = 8 * 1024;  // the whole request head, however it arrives
constexpr std::size_t kMaxCallBytes = 64 * 1024;
constexpr std::size_t kMaxCallDepth = 32;
// At this many connections, the next one makes room (see make_room). The limit is well above
// what a browser opens, so that connections left idle by another process wait for their time-out
// rather than being pushed out one by one, each reconnecting and pushing out the next.
constexpr std::size_t kMaxConnections = 256;
// A connection this young is spared while an older one can go: a browser descheduled between its
// connect and its request is not pushed out by a flood of newcomers.
constexpr auto kGrace = 500ms;
constexpr std::size_t kMaxStreams = 16;
// The page subscribes to two events per stream; the rest is room to spare, not to pile up.
constexpr std::size_t kMaxSubscriptionsPerStream = 8;
constexpr std::size_t kMaxEventNameBytes = 64;
// A tab that stops reading its events is dropped rather than buffered for without end.
constexpr std::size_t kMaxQueuedEventBytes = 1024 * 1024;
// A browser sends its request head at once; a connection that takes longer holds a place that a
// tab may need.
constexpr auto kHeadTimeout = 5s;
constexpr auto kBodyTimeout = 10s;
constexpr auto kWriteTimeout = 30s;
constexpr auto kCallTimeout = 120s;
constexpr auto kHeartbeat = 15s;
// After a refusal the rest of what the client sends is read and dropped for a moment, so that
// closing does not reset the connection before the client has read the status.
constexpr auto kLingerTimeout = 1s;
constexpr std::size_t kLingerBytes = 256 * 1024;
constexpr std::size_t kMaxTokens = 16;
// An event stream's id: 128 bits, sent as 32 hexadecimal digits.
constexpr std::size_t kStreamIdBytes = 16;

constexpr std::string_view kBridgePath = "/bridge.js";
constexpr std::string_view kCallPath = "/call";
constexpr std::string_view kEventsPath = "/events";
constexpr std::string_view kSessionPath = "/session";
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

std::optional<std::string> fresh_hex(std::size_t bytes) {
    std::array<unsigned char, kPanelSecretBytes> random{};
    if (bytes > random.size() || !platform::random_bytes(std::span(random.data(), bytes))) {
        return std::nullopt;
    }
    return hex(std::span(random.data(), bytes));
}

// What the server needs to know of a call before the shell sees it. A JSON reader keeps the last
// of two equal keys, so a body that gives one twice could show one command to a check and run
// another: such a body is refused, as is one nested deeper than any call needs.
struct CallShape {
    std::string refusal;  // empty when the call may go on
    std::string command;
    std::string event;                // args.event, for event_listen
    std::optional<std::uint64_t> id;  // args.id, for event_unlisten
};

class CallShapeReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    using json = nlohmann::json;
    bool null() override { return value(json()); }
    bool boolean(bool v) override { return value(json(v)); }
    bool number_integer(number_integer_t v) override { return value(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
    bool string(string_t& v) override { return value(json(v)); }
    bool binary(binary_t&) override { return fail("malformed bridge message"); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (!levels_.back().insert(name).second) return fail("a key is given twice in the call");
        path_.back() = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail("malformed bridge message");
    }

    CallShape shape;

  private:
    bool open(bool object) {
        if (levels_.size() >= kMaxCallDepth) return fail("the call is nested too deeply");
        if (levels_.empty() && !object) return fail("malformed bridge message");
        levels_.emplace_back();
        path_.emplace_back(object ? "" : "[]");
        return true;
    }
    bool close() {
        levels_.pop_back();
        path_.pop_back();
        return true;
    }
    bool value(const json& v) {
        if (levels_.empty()) return fail("malformed bridge message");
        if (path_.size() == 1 && path_[0] == "command" && v.is_string()) {
            shape.command = v.get<std::string>();
        } else if (path_.size() == 2 && path_[0] == "args" && path_[1] == "event" &&
                   v.is_string()) {
            shape.event = v.get<std::string>();
        } else if (path_.size() == 2 && path_[0] == "args" && path_[1] == "id" &&
                   v.is_number_unsigned()) {
            shape.id = v.get<std::uint64_t>();
        }
        return true;
    }
    bool fail(std::string why) {
        if (shape.refusal.empty()) shape.refusal = std::move(why);
        return false;
    }

    std::vector<std::set<std::string>> levels_;
    std::vector<std::string> path_;
};

CallShape read_call_shape(std::string_view body) {
    CallShapeReader reader;
    const bool parsed = nlohmann::json::sax_parse(body, &reader);
    if (!parsed && reader.shape.refusal.empty()) reader.shape.refusal = "malformed bridge message";
    return std::move(reader.shape);
}

// The value of a successful event_listen envelope: the subscription's id.
std::optional<std::uint64_t> subscription_of(std::string_view envelope) {
    const auto doc = nlohmann::json::parse(envelope, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object() || !doc.value("ok", false)) return std::nullopt;
    const auto value = doc.find("value");
    if (value == doc.end() || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

std::string unlisten_message(std::uint64_t id) {
    return nlohmann::json{{"command", std::string(kEventUnlisten)}, {"args", {{"id", id}}}}.dump();
}

}  // namespace

// One open event stream: lines waiting to be written, a timer its writer sleeps on, and the
// subscriptions made for it, which end with it. Its id is random and goes only to the
// connection that opened it, in the answer's header: another page holding the session cannot
// name it, and so cannot fill its subscription slots.
struct EventStream {
    EventStream(asio::any_io_executor executor, std::string id)
        : wake(std::move(executor)), id(std::move(id)) {}
    asio::steady_timer wake;
    const std::string id;
    std::deque<std::string> lines;
    std::size_t queued_bytes = 0;
    bool overflowed = false;
    bool gone = false;  // the tab closed its end
    bool closed = false;
    std::vector<std::uint64_t> subscriptions;
    std::size_t pending_subscriptions = 0;
};

// One accepted connection. `since` is when it began waiting for its current request: at the
// connection limit, the one waiting longest among those that have not proven the secret makes
// room for the newcomer.
struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    const Clock::time_point accepted = Clock::now();
    Clock::time_point since = accepted;
    bool proven = false;
    bool answering = false;  // its whole request is in and is being answered
    bool evicted = false;
};

class PanelServer::Impl : public std::enable_shared_from_this<PanelServer::Impl> {
  public:
    Impl(const AppConfig& config, ShellCore& core, PostToUi post,
         std::chrono::milliseconds token_life)
        : config_(config),
          core_(core),
          post_(std::move(post)),
          token_life_(token_life),
          acceptor_(io_) {}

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
    std::string url();
    std::size_t open_streams() const { return stream_count_.load(); }
    void deliver(std::string line);

  private:
    using Request = http::request<http::string_body>;
    using Response = http::response<http::string_body>;
    using Parser = http::request_parser<http::string_body>;
    struct Token {
        std::string value;
        Clock::time_point expires;
    };

    asio::awaitable<void> accept_loop();
    bool make_room();
    asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
    asio::awaitable<beast::error_code> read_head(beast::tcp_stream& stream,
                                                 beast::flat_buffer& buffer, Parser& parser);
    asio::awaitable<void> refuse_and_close(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                           Response res);
    asio::awaitable<bool> answer_call(beast::tcp_stream& stream, const Request& request);
    asio::awaitable<void> stream_events(beast::tcp_stream& stream, const Request& request);
    Response trade_token(const Request& request, Connection& connection);
    bool redeem(std::string_view token);
    std::shared_ptr<EventStream> stream_named(std::string_view id) const;
    void unlisten_later(std::vector<std::uint64_t> ids);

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
    // A token in the browser's address opens one page load, within this time of being handed out.
    std::chrono::milliseconds token_life_;
    asio::io_context io_{1};
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::string secret_;
    std::string host_;    // "127.0.0.1:{port}"
    std::string origin_;  // "http://127.0.0.1:{port}"
    std::string policy_;
    std::string page_;  // the packaged page with the bridge script ahead of its module
    // Touched on the server's thread only.
    std::list<std::shared_ptr<Connection>> connections_;
    std::list<std::shared_ptr<EventStream>> streams_;
    std::atomic<std::size_t> stream_count_{0};
    // Minted on the UI thread, redeemed on the server's.
    std::mutex tokens_mutex_;
    std::deque<Token> tokens_;
};

Status PanelServer::Impl::open() {
    auto secret = fresh_hex(kPanelSecretBytes);
    if (!secret) return Error{"no random source for the panel's secret"};
    secret_ = std::move(*secret);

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
        if (connections_.size() >= kMaxConnections && !make_room()) continue;  // closes as it goes
        auto connection = std::make_shared<Connection>(std::move(socket));
        connections_.push_back(connection);
        const auto listed = std::prev(connections_.end());
        asio::co_spawn(io_, serve(connection), [this, connection, listed](std::exception_ptr) {
            if (!connection->evicted) connections_.erase(listed);
        });
    }
}

// True when a whole request head waits unread in the socket: an honest client sends its head at
// once, while a connection that holds its place sends a part of one, or nothing.
bool head_waits(tcp::socket& socket) {
    beast::error_code error;
    if (socket.available(error) == 0 || error) return false;
    std::array<char, 8192> peeked;
    const std::size_t got = socket.receive(asio::buffer(peeked), tcp::socket::message_peek, error);
    if (error) return false;
    return std::string_view(peeked.data(), got).find("\r\n\r\n") != std::string_view::npos;
}

bool PanelServer::Impl::make_room() {
    // Any local process can open connections that send nothing, or a part of a request and no
    // more; what has not proven the secret gives way, so a tab always gets in. Never pushed out:
    // a connection that holds the secret, one whose whole request is in and being answered, and
    // one whose whole request head waits to be read (a tab loading the page). Among the others,
    // one accepted within kGrace is spared while an older one can go, and the oldest waiting
    // goes first.
    const auto young = Clock::now() - kGrace;
    auto victim = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        Connection& c = **it;
        if (c.proven || c.answering || head_waits(c.stream.socket())) continue;
        if (victim == connections_.end()) {
            victim = it;
            continue;
        }
        const Connection& best = **victim;
        const bool c_young = c.accepted > young;
        const bool best_young = best.accepted > young;
        if (c_young != best_young ? best_young : c.since < best.since) victim = it;
    }
    if (victim == connections_.end()) return false;
    const auto connection = *victim;
    connection->evicted = true;
    connections_.erase(victim);
    connection->stream.close();
    return true;
}

asio::awaitable<beast::error_code> PanelServer::Impl::read_head(beast::tcp_stream& stream,
                                                                beast::flat_buffer& buffer,
                                                                Parser& parser) {
    // The parser's own limit applies to what it has not consumed yet, and it consumes a head
    // field by field: the size of the whole head is counted here.
    stream.expires_after(kHeadTimeout);
    std::size_t taken = 0;
    for (;;) {
        if (buffer.size() > 0) {
            beast::error_code error;
            const std::size_t used = parser.put(buffer.data(), error);
            buffer.consume(used);
            taken += used;
            if (taken > kMaxHeadBytes) co_return http::error::header_limit;
            if (!error && parser.is_header_done()) co_return error;
            if (error && error != http::error::need_more) co_return error;
        }
        if (taken + buffer.size() > kMaxHeadBytes) co_return http::error::header_limit;
        auto [error, read] = co_await stream.async_read_some(buffer.prepare(4096),
                                                             asio::as_tuple(asio::use_awaitable));
        if (error) co_return error;
        buffer.commit(read);
    }
}

asio::awaitable<void> PanelServer::Impl::refuse_and_close(beast::tcp_stream& stream,
                                                          beast::flat_buffer& buffer,
                                                          Response res) {
    res.keep_alive(false);
    stream.expires_after(kWriteTimeout);
    auto [write_error, written] =
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (write_error) co_return;
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // What the client still sends is read and dropped for a moment: closing with unread data
    // would reset the connection, and the client could lose the status before reading it.
    stream.expires_after(kLingerTimeout);
    std::size_t drained = 0;
    while (drained < kLingerBytes) {
        buffer.clear();
        auto [error, read] = co_await stream.async_read_some(buffer.prepare(16 * 1024),
                                                             asio::as_tuple(asio::use_awaitable));
        if (error) break;
        drained += read;
    }
}

asio::awaitable<void> PanelServer::Impl::serve(std::shared_ptr<Connection> connection) {
    beast::tcp_stream& stream = connection->stream;
    beast::flat_buffer buffer;
    for (;;) {
        Parser parser;
        parser.header_limit(kMaxHeadBytes);
        parser.body_limit(kMaxCallBytes);
        connection->since = Clock::now();
        connection->answering = false;
        beast::error_code read_error = co_await read_head(stream, buffer, parser);
        if (!read_error && !parser.is_done()) {
            stream.expires_after(kBodyTimeout);
            auto [body_error, ignored] = co_await http::async_read(
                stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            read_error = body_error;
        }
        connection->answering = !read_error;
        if (read_error == http::error::header_limit || read_error == http::error::body_limit) {
            const bool head = read_error == http::error::header_limit;
            Response res{head ? http::status::request_header_fields_too_large
                              : http::status::payload_too_large,
                         11};
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            guard(res);
            res.body() = head ? "request head too large\n" : "request body too large\n";
            res.prepare_payload();
            co_await refuse_and_close(stream, buffer, std::move(res));
            co_return;
        }
        if (read_error == asio::error::eof || read_error == beast::error::timeout ||
            read_error == asio::error::operation_aborted ||
            read_error == http::error::end_of_stream ||
            read_error == http::error::partial_message) {
            co_return;  // closed, gone quiet, or made room for another
        }
        if (read_error) {
            Response res{http::status::bad_request, 11};
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            guard(res);
            res.body() = "malformed request\n";
            res.prepare_payload();
            co_await refuse_and_close(stream, buffer, std::move(res));
            co_return;
        }
        const Request& request = parser.get();

        bool keep_open = request.keep_alive();
        if (std::string why = refusal(request); !why.empty()) {
            co_await refuse_and_close(
                stream, buffer,
                reply(request, http::status::forbidden, refusal_envelope(why), "application/json"));
            co_return;
        }

        const std::string_view target = request.target();
        if (target == kCallPath || target == kEventsPath) connection->proven = true;
        if (target == kEventsPath && request.method() == http::verb::get) {
            co_await stream_events(stream, request);
            co_return;
        }
        if (target == kCallPath && request.method() == http::verb::post) {
            keep_open = co_await answer_call(stream, request) && keep_open;
        } else {
            Response res;
            const PackagedAsset* asset = nullptr;
            if (target == kSessionPath && request.method() == http::verb::post) {
                res = trade_token(request, *connection);
            } else if (request.method() != http::verb::get) {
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
            stream.expires_after(kWriteTimeout);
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
    // A header given twice could be read one way here and another way elsewhere.
    for (const std::string_view name :
         {std::string_view("Host"), std::string_view("Origin"), std::string_view("Referer"),
          std::string_view("Sec-Fetch-Site"), kPanelSecretHeader, kPanelTokenHeader,
          kPanelStreamHeader}) {
        if (request.count(name) > 1) return "repeated header";
    }
    // A name other than the loopback address and port is a page of some other site that got its
    // host name resolved to 127.0.0.1.
    if (request[http::field::host] != host_) return "wrong Host";
    // Browsers send Origin on every cross-origin request and on same-origin POSTs; what differs
    // from the panel's own origin comes from another site.
    if (const auto origin = request.find(http::field::origin);
        origin != request.end() && origin->value() != origin_) {
        return "foreign Origin";
    }
    // Browsers say where a request comes from: the panel itself, or the user (the address from
    // the command line, a reload, a bookmark). A page of another site, even one on this
    // computer, gets nothing, not even a sign that something answers on this port. The bridge
    // script is only ever loaded by the panel's own page.
    const std::string_view target = request.target();
    if (const auto site = request.find("Sec-Fetch-Site"); site != request.end()) {
        const std::string_view from = site->value();
        if (from != "same-origin" && (from != "none" || target == kBridgePath)) {
            return "request of another site";
        }
    }
    if (const auto referer = request.find(http::field::referer); referer != request.end()) {
        const std::string_view from = referer->value();
        if (!from.starts_with(origin_) ||
            (from.size() > origin_.size() && from[origin_.size()] != '/')) {
            return "request of another site";
        }
    }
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
    const CallShape shape = read_call_shape(request.body());
    std::shared_ptr<EventStream> listening;
    std::optional<Response> refused;
    if (!shape.refusal.empty()) {
        refused = reply(request, http::status::bad_request, refusal_envelope(shape.refusal),
                        "application/json");
    } else if (shape.command == kEventListen) {
        // A subscription belongs to an open stream and ends with it: subscriptions made with no
        // stream to carry their events would only pile up.
        const auto field = request.find(kPanelStreamHeader);
        listening = field == request.end() ? nullptr : stream_named(field->value());
        if (!listening) {
            refused = reply(request, http::status::conflict,
                            refusal_envelope("event_listen needs an open event stream"),
                            "application/json");
        } else if (shape.event.size() > kMaxEventNameBytes) {
            refused = reply(request, http::status::bad_request,
                            refusal_envelope("event name too long"), "application/json");
        } else if (listening->subscriptions.size() + listening->pending_subscriptions >=
                   kMaxSubscriptionsPerStream) {
            refused = reply(request, http::status::too_many_requests,
                            refusal_envelope("too many subscriptions on this event stream"),
                            "application/json");
        }
    }
    if (refused) {
        refused->keep_alive(request.keep_alive());
        stream.expires_after(kWriteTimeout);
        auto [error, written] =
            co_await http::async_write(stream, *refused, asio::as_tuple(asio::use_awaitable));
        co_return !error;
    }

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
    if (listening) ++listening->pending_subscriptions;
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

    if (pending->envelope) {
        if (listening) {
            --listening->pending_subscriptions;
            if (const auto id = subscription_of(*pending->envelope)) {
                if (listening->closed) {
                    unlisten_later({*id});
                } else {
                    listening->subscriptions.push_back(*id);
                }
            }
        } else if (shape.command == kEventUnlisten && shape.id) {
            for (const auto& events : streams_) std::erase(events->subscriptions, *shape.id);
        }
    }
    // A call that timed out keeps its place in pending_subscriptions: its answer may still come.

    Response res =
        pending->envelope
            ? reply(request, http::status::ok, std::move(*pending->envelope), "application/json")
            : reply(request, http::status::gateway_timeout,
                    refusal_envelope("the program did not answer"), "application/json");
    res.keep_alive(request.keep_alive());
    stream.expires_after(kWriteTimeout);
    auto [error, written] =
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    co_return !error;
}

PanelServer::Impl::Response PanelServer::Impl::trade_token(const Request& request,
                                                           Connection& connection) {
    const auto token = request.find(kPanelTokenHeader);
    if (token == request.end() || !redeem(token->value())) {
        return reply(request, http::status::forbidden,
                     refusal_envelope("this address of the panel was used already or has expired"),
                     "application/json");
    }
    connection.proven = true;
    return reply(request, http::status::ok, nlohmann::json{{"secret", secret_}}.dump(),
                 "application/json");
}

std::string PanelServer::Impl::url() {
    const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/";
    auto token = fresh_hex(kPanelSecretBytes);
    if (!token) return base;  // the page then says that its address has expired
    std::lock_guard lock(tokens_mutex_);
    const auto now = Clock::now();
    std::erase_if(tokens_, [now](const Token& t) { return t.expires <= now; });
    if (tokens_.size() >= kMaxTokens) tokens_.pop_front();
    tokens_.push_back({*token, now + token_life_});
    return base + "#" + *token;
}

bool PanelServer::Impl::redeem(std::string_view token) {
    std::lock_guard lock(tokens_mutex_);
    const auto now = Clock::now();
    std::erase_if(tokens_, [now](const Token& t) { return t.expires <= now; });
    bool found = false;
    for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
        if (same_secret(token, it->value)) {
            tokens_.erase(it);
            found = true;
            break;
        }
    }
    return found;
}

std::shared_ptr<EventStream> PanelServer::Impl::stream_named(std::string_view id) const {
    for (const auto& events : streams_) {
        if (!events->closed && same_secret(id, events->id)) return events;
    }
    return nullptr;
}

void PanelServer::Impl::unlisten_later(std::vector<std::uint64_t> ids) {
    if (ids.empty()) return;
    std::weak_ptr<Impl> weak = weak_from_this();
    post_([this, weak, ids = std::move(ids)] {
        if (weak.expired()) return;
        for (const auto id : ids) core_.handle_message(unlisten_message(id), [](std::string) {});
    });
}

asio::awaitable<void> PanelServer::Impl::stream_events(beast::tcp_stream& stream,
                                                       const Request& request) {
    if (streams_.size() >= kMaxStreams) {
        Response res = reply(request, http::status::service_unavailable,
                             refusal_envelope("too many open panels"), "application/json");
        res.keep_alive(false);
        stream.expires_after(kWriteTimeout);
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    auto id = fresh_hex(kStreamIdBytes);
    if (!id) {
        Response res =
            reply(request, http::status::service_unavailable,
                  refusal_envelope("no random source for the stream's id"), "application/json");
        res.keep_alive(false);
        stream.expires_after(kWriteTimeout);
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    auto events = std::make_shared<EventStream>(io_.get_executor(), std::move(*id));
    streams_.push_back(events);
    const auto mine = std::prev(streams_.end());
    // Counted before the header goes out: the page subscribes only once it has the header.
    stream_count_.fetch_add(1);

    http::response<http::empty_body> res{http::status::ok, request.version()};
    res.set(http::field::content_type, "application/x-ndjson; charset=utf-8");
    res.set(kPanelStreamHeader, events->id);
    guard(res);
    res.chunked(true);
    http::response_serializer<http::empty_body> header(res);
    stream.expires_after(kWriteTimeout);
    auto [header_error, sent] =
        co_await http::async_write_header(stream, header, asio::as_tuple(asio::use_awaitable));

    // A tab sends nothing on its stream: a read ends only when it closes, and its subscriptions
    // then end at once rather than at the next heartbeat.
    auto scratch = std::make_shared<std::array<char, 256>>();
    stream.socket().async_read_some(asio::buffer(*scratch),
                                    [events, scratch](beast::error_code, std::size_t) {
                                        events->gone = true;
                                        events->wake.cancel();
                                    });

    bool open = !header_error;
    while (open && !events->overflowed && !events->gone) {
        if (events->lines.empty()) {
            events->wake.expires_after(kHeartbeat);
            co_await events->wake.async_wait(asio::as_tuple(asio::use_awaitable));
            if (events->gone) break;
            // A quiet stream still writes an empty line now and then, so a closed tab is noticed.
            if (events->lines.empty()) events->lines.emplace_back("\n");
        }
        std::string line = std::move(events->lines.front());
        events->lines.pop_front();
        events->queued_bytes -= std::min(events->queued_bytes, line.size());
        stream.expires_after(kWriteTimeout);
        auto [error, written] = co_await asio::async_write(
            stream, http::make_chunk(asio::buffer(line)), asio::as_tuple(asio::use_awaitable));
        open = !error;
    }

    events->closed = true;
    streams_.erase(mine);
    unlisten_later(std::move(events->subscriptions));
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
                                                        PostToUi post,
                                                        std::chrono::milliseconds token_life) {
    try {
        auto impl = std::make_shared<Impl>(config, core, std::move(post), token_life);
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
    return impl_->url();  // mints a token: the server's state changes, not what it serves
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
