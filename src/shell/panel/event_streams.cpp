// The event streams: one per open tab, each writing the events it is sent and a heartbeat, each
// ending the subscriptions made for it when it closes.

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "panel_server_impl.hpp"

namespace zorvex::shell {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxStreams = 16;
// A tab that stops reading its events is dropped rather than buffered for without end.
constexpr std::size_t kMaxQueuedEventBytes = 1024 * 1024;
constexpr auto kHeartbeat = 15s;
// An event stream's id: 128 bits, sent as 32 hexadecimal digits.
constexpr std::size_t kStreamIdBytes = 16;

}  // namespace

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
        core_.unlisten(ids);
    });
}

// GCC 12 takes the coroutine frame's own operator delete for a mismatch with its operator new
// when it inlines enough of this function (a false positive, gone in later GCC).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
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
#pragma GCC diagnostic pop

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

}  // namespace zorvex::shell
