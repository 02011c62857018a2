// Starting and stopping the server: the secret, the page, the listening socket and the server's
// thread, behind PanelServer.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <string>

#include "panel_server_impl.hpp"
#include "zorvex/shell/event_script.hpp"

namespace zorvex::shell {

// The secret and the page come before the socket, so a failure in either leaves no port open. The
// accept loop is queued last, once the values that requests are checked against are set.
Status PanelServer::Impl::open() {
    auto secret = fresh_hex(kPanelSecretBytes);
    if (!secret) return Error{"no random source for the panel's secret"};
    secret_ = std::move(*secret);

    if (const Status assembled = assemble_page(); !assembled) return assembled;

    // No other site may frame the panel; everything else is the page's own policy.
    policy_ = config_.content_policy + "; frame-ancestors 'none'";

    beast::error_code error;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(loopback.protocol(), error);
    // Each step is skipped after a failure, so the message below tells of the first one.
    if (!error) acceptor_.bind(loopback, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) return Error{"cannot listen on 127.0.0.1: " + error.message()};
    // Port 0 let the system choose, so the number is known only after binding.
    port_ = acceptor_.local_endpoint(error).port();
    if (error) return Error{"cannot listen on 127.0.0.1: " + error.message()};
    host_ = "127.0.0.1:" + std::to_string(port_);
    origin_ = "http://" + host_;

    asio::co_spawn(io_, accept_loop(), asio::detached);
    return success();
}

PanelServer::PanelServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PanelServer::~PanelServer() {
    impl_->stop();
}

Result<std::unique_ptr<PanelServer>> PanelServer::start(const AppConfig& config, ShellCore& core,
                                                        PostToUi post,
                                                        std::chrono::milliseconds token_life) {
    try {
        // Owned by a shared_ptr from the start: weak_from_this() would otherwise give an expired
        // pointer, and every call posted to the UI thread would be dropped.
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
    // The newline ends the event's line in the stream; a line with nothing else is a heartbeat.
    impl_->deliver(event_envelope_json(event, payload) + "\n");
}

}  // namespace zorvex::shell
