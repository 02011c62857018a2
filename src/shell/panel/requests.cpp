// A connection's requests: each head framed within its limits of size and time, each request
// checked and sent where it goes (the page's files, the session, an event stream or a call), and
// a refusal written so that the client gets to read it.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "panel_server_impl.hpp"

namespace zorvex::shell {

using namespace std::chrono_literals;

namespace {

// A browser sends its request head at once; a connection that takes longer holds a place that a
// tab may need.
constexpr auto kHeadTimeout = 5s;
// After a refusal the rest of what the client sends is read and dropped for a moment, so that
// closing does not reset the connection before the client has read the status.
constexpr auto kLingerTimeout = 1s;
constexpr std::size_t kLingerBytes = 256 * 1024;
// Everything a browser tab legitimately sends is small; a larger call is not the page.
constexpr std::size_t kMaxCallBytes = 64 * 1024;
constexpr auto kBodyTimeout = 10s;
constexpr std::string_view kSessionPath = "/session";

}  // namespace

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
            if (target == kSessionPath && request.method() == http::verb::post) {
                res = trade_token(request, *connection);
            } else if (request.method() != http::verb::get) {
                res = reply(request, http::status::method_not_allowed, "", "text/plain");
            } else {
                res = answer_page(request, target);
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

}  // namespace zorvex::shell
