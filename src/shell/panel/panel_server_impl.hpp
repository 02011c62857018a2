#pragma once
// Private to the panel's library: the server behind PanelServer, its work in a file for each job.
// panel_server.cpp starts and stops it and listens; connections.cpp accepts and makes room;
// requests.cpp frames each request's head, checks it and sends it where it goes; guards.cpp holds
// the Host/Origin/secret checks and the one-time tokens; calls.cpp checks a call the shell has
// read against its event stream and hands it to the shell; event_streams.cpp keeps the event
// streams; page.cpp assembles and serves the page. Everything here runs on the server's thread
// unless it says otherwise.

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zorvex/shell/panel_server.hpp"

namespace zorvex::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Clock = std::chrono::steady_clock;

// Everything a browser tab legitimately sends is small; anything larger is not the page. This
// bounds the whole request head, however it arrives.
inline constexpr std::size_t kMaxHeadBytes = 8 * 1024;
inline constexpr auto kWriteTimeout = std::chrono::seconds(30);

inline constexpr std::string_view kBridgePath = "/bridge.js";
inline constexpr std::string_view kCallPath = "/call";
inline constexpr std::string_view kEventsPath = "/events";

// Compares in time that does not depend on where the texts differ.
bool same_secret(std::string_view given, std::string_view secret);
// `bytes` random bytes (at most kPanelSecretBytes) as hexadecimal digits; nothing without a
// random source.
std::optional<std::string> fresh_hex(std::size_t bytes);
std::string refusal_envelope(std::string_view why);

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
    // The packaged page with the bridge script ahead of its module; fails when it has none.
    Status assemble_page();
    // A GET of the page, the bridge script or a packaged file.
    Response answer_page(const Request& request, std::string_view target) const;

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

}  // namespace zorvex::shell
