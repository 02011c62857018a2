// A call from the page: its shape read before the shell sees it (the command, the event and
// subscription it names, and whether the server refuses it), then handed to the shell on the UI
// thread and its answer written back.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "panel_server_impl.hpp"

namespace zorvex::shell {

using namespace std::chrono_literals;

namespace {

// Everything a browser tab legitimately sends is small, and no call nests deeper than this.
constexpr std::size_t kMaxCallDepth = 32;
// The page subscribes to two events per stream; the rest is room to spare, not to pile up.
constexpr std::size_t kMaxSubscriptionsPerStream = 8;
constexpr std::size_t kMaxEventNameBytes = 64;
constexpr auto kCallTimeout = 120s;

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

// The value of a successful event_listen envelope: the subscription's id.
std::optional<std::uint64_t> subscription_of(std::string_view envelope) {
    const auto doc = nlohmann::json::parse(envelope, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object() || !doc.value("ok", false)) return std::nullopt;
    const auto value = doc.find("value");
    if (value == doc.end() || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

}  // namespace

std::string refusal_envelope(std::string_view why) {
    return CallOutcome{CallOutcome::Kind::failure, std::string(why)}.envelope();
}

CallShape read_call_shape(std::string_view body) {
    CallShapeReader reader;
    const bool parsed = nlohmann::json::sax_parse(body, &reader);
    if (!parsed && reader.shape.refusal.empty()) reader.shape.refusal = "malformed bridge message";
    return std::move(reader.shape);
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

}  // namespace zorvex::shell
