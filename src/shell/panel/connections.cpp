// Accepting connections, and making room at the limit: any local process can find the port, so
// a connection that has not proven the secret gives way to newer ones when the server is full.

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <string_view>

#include "panel_server_impl.hpp"

namespace zorvex::shell {

using namespace std::chrono_literals;

namespace {

// At this many connections, the next one makes room (see make_room). The limit is well above
// what a browser opens, so that connections left idle by another process wait for their time-out
// rather than being pushed out one by one, each reconnecting and pushing out the next.
constexpr std::size_t kMaxConnections = 256;
// A connection this young is spared while an older one can go: a browser descheduled between its
// connect and its request is not pushed out by a flood of newcomers.
constexpr auto kGrace = 500ms;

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

}  // namespace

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

}  // namespace zorvex::shell
