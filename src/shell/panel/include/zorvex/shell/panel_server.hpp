#pragma once
// The panel in the user's browser: the packaged page served on 127.0.0.1, with the same bridge
// API (window.zorvex.invoke and listen) carried over HTTP. It is a local server that controls the
// program, so every call and event stream must carry the secret made at start, the Host header
// must name the loopback address and port (no DNS rebinding), a foreign Origin or a request of
// another site is refused, no CORS header is ever sent and every answer carries the page's
// content policy with frame-ancestors 'none'. The secret never travels in an address: the
// browser is handed a one-time token in the URL's fragment, which the page trades for the
// secret once, within a minute. Any local process can find the port, so a connection that has
// not proven the secret is bounded in time and gives way to newer ones when the server is full.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zorvex/control/commands.hpp"
#include "zorvex/platform/result.hpp"
#include "zorvex/shell/app_config.hpp"
#include "zorvex/shell/page_host.hpp"
#include "zorvex/shell/shell_core.hpp"

namespace zorvex::shell {

// The header every call and event stream carries the secret in.
inline constexpr std::string_view kPanelSecretHeader = "X-Zorvex-Secret";
inline constexpr std::size_t kPanelSecretBytes = 32;  // 256 bits, sent as 64 hexadecimal digits
// The header that carries the address's one-time token to POST /session, which answers
// {"secret": …} once per token.
inline constexpr std::string_view kPanelTokenHeader = "X-Zorvex-Token";
// How long a token in an address stays good when it is not used.
inline constexpr std::chrono::milliseconds kPanelTokenLife = std::chrono::seconds(60);
// The header of an event stream's answer that names it, and that every event_listen call carries:
// a subscription lives as long as its stream.
inline constexpr std::string_view kPanelStreamHeader = "X-Zorvex-Stream";

class PanelServer final : public PageChannel {
  public:
    // Binds 127.0.0.1 on a port the system picks, makes a fresh secret and serves on a thread of
    // its own. Calls reach `core` through `post`, on the UI thread. Fails with a sentence.
    static Result<std::unique_ptr<PanelServer>> start(
        const AppConfig& config, ShellCore& core, PostToUi post,
        std::chrono::milliseconds token_life = kPanelTokenLife);
    ~PanelServer() override;  // closes every connection and joins the server's thread

    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:{port}/#{token}": what the browser is handed. Each call mints a fresh
    // token, good for one page load within a minute; the session's secret is never in it.
    // Never logged or shown.
    std::string url() const;
    std::size_t open_streams() const;

    // The page is served from the packaged assets only, so every caller that holds the secret
    // is the packaged page.
    bool showing_packaged_page() const override { return true; }
    // Any thread: queues the event for every open event stream.
    void deliver_event(std::string_view event, std::string_view payload) override;

    class Impl;

  private:
    explicit PanelServer(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl>
        impl_;  // shared so that late answers from the UI thread can tell it is gone
};

// The main "window" of the browser edition: showing it hands the panel's address to the user's
// default browser, which opens a tab (or brings one to the front, as the browser sees fit).
class BrowserPanelWindow final : public MainWindow {
  public:
    BrowserPanelWindow(const PanelServer& server, DesktopServices& services)
        : server_(server), services_(services) {}
    void show() override { services_.open_url(server_.url()); }
    void hide() override {}
    void focus() override {}
    void set_size(int, int) override {}

  private:
    const PanelServer& server_;
    DesktopServices& services_;
};

// The tray's actions in the browser edition. The tray asks the page to start or stop the watcher,
// so that the panel stays in step with it; with no panel open nobody would act on that, so the
// program runs the command itself as well. UI thread only, like every tray action.
class BrowserTrayActions final : public TrayActions {
  public:
    BrowserTrayActions(ShellCore& core, control::WatcherCommands& commands)
        : core_(core), commands_(commands) {}
    void show_main_window() override { core_.show_main_window(); }
    void ask_page(Command command) override;
    void open_url(std::string_view url) override { core_.open_url(url); }
    void exit(int code) override { core_.exit(code); }

  private:
    ShellCore& core_;
    control::WatcherCommands& commands_;
};

}  // namespace zorvex::shell
