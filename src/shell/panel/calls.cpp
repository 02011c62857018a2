// A call from the page: read once by the shell's reader, checked against the event stream it
// subscribes for, then handed to the shell on the UI thread and its answer written back.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "panel_server_impl.hpp"

namespace zorvex::shell {

using namespace std::chrono_literals;

namespace {

// The page subscribes to two events per stream; the rest is room to spare, not to pile up.
constexpr std::size_t kMaxSubscriptionsPerStream = 8;
constexpr std::size_t kMaxEventNameBytes = 64;
constexpr auto kCallTimeout = 120s;

}  // namespace

std::string refusal_envelope(std::string_view why) {
    return CallOutcome::failure(std::string(why)).envelope();
}

asio::awaitable<bool> PanelServer::Impl::answer_call(beast::tcp_stream& stream,
                                                     const Request& request) {
    auto read = read_call(request.body());
    std::shared_ptr<EventStream> listening;
    std::optional<Response> refused;
    if (!read) {
        refused = reply(request, http::status::bad_request, refusal_envelope(read.error()),
                        "application/json");
    } else if (const auto& event = read.value().subscribes_to) {
        // A subscription belongs to an open stream and ends with it: subscriptions made with no
        // stream to carry their events would only pile up.
        const auto field = request.find(kPanelStreamHeader);
        listening = field == request.end() ? nullptr : stream_named(field->value());
        if (!listening) {
            refused = reply(request, http::status::conflict,
                            refusal_envelope(*read.value().command + " needs an open event stream"),
                            "application/json");
        } else if (event->size() > kMaxEventNameBytes) {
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
        std::optional<CallOutcome> outcome;
    };
    auto pending = std::make_shared<Pending>(io_.get_executor());
    pending->done.expires_after(kCallTimeout);
    std::weak_ptr<Impl> weak = weak_from_this();
    if (listening) ++listening->pending_subscriptions;
    post_([this, weak, pending, call = std::move(read).value()]() mutable {
        if (weak.expired()) return;
        core_.call(std::move(call), [weak, pending](CallOutcome outcome) {
            const auto self = weak.lock();
            if (!self) return;
            asio::post(self->io_, [pending, outcome = std::move(outcome)]() mutable {
                pending->outcome = std::move(outcome);
                pending->done.cancel();
            });
        });
    });
    co_await pending->done.async_wait(asio::as_tuple(asio::use_awaitable));

    if (pending->outcome) {
        if (listening) --listening->pending_subscriptions;
        if (const auto id = pending->outcome->subscribed; id && listening) {
            if (listening->closed) {
                unlisten_later({*id});
            } else {
                listening->subscriptions.push_back(*id);
            }
        }
        if (const auto id = pending->outcome->unsubscribed) {
            for (const auto& events : streams_) std::erase(events->subscriptions, *id);
        }
    }
    // A call that timed out keeps its place in pending_subscriptions: its answer may still come.

    Response res =
        pending->outcome
            ? reply(request, http::status::ok, pending->outcome->envelope(), "application/json")
            : reply(request, http::status::gateway_timeout,
                    refusal_envelope("the program did not answer"), "application/json");
    res.keep_alive(request.keep_alive());
    stream.expires_after(kWriteTimeout);
    auto [error, written] =
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    co_return !error;
}

}  // namespace zorvex::shell
