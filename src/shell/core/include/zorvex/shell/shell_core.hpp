#pragma once
// The shell's decisions, free of any toolkit: the dispatcher with its functions, event delivery to
// the page, the tray's actions. A back end attaches its window, page and services and forwards
// bridge messages and tray events here, on the UI thread.

#include <memory>
#include <string>
#include <string_view>

#include "zorvex/control/commands.hpp"
#include "zorvex/shell/app_config.hpp"
#include "zorvex/shell/dispatcher.hpp"
#include "zorvex/shell/listeners.hpp"
#include "zorvex/shell/platform.hpp"
#include "zorvex/shell/tray_menu.hpp"
#include "zorvex/watcher/event_sink.hpp"

namespace zorvex::shell {

// The shell's own functions. They exist in the dispatcher whatever the capability file grants.
inline constexpr std::string_view kEventListen = "event_listen";      // {"event": name} → id
inline constexpr std::string_view kEventUnlisten = "event_unlisten";  // {"id": id} → null
inline constexpr std::string_view kEventEmit = "event_emit";  // {"event": name, "payload": text}
inline constexpr std::string_view kWindowShow = "window_show";
inline constexpr std::string_view kWindowHide = "window_hide";
inline constexpr std::string_view kWindowSetSize = "window_set_size";  // {"width","height"}
inline constexpr std::string_view kAppName = "app_name";
inline constexpr std::string_view kAppVersion = "app_version";

// The application handle: back-end code emits from any thread; delivery happens on the UI thread.
class UiEventSink : public watcher::EventSink {
public:
    using Deliver = std::function<void(std::string event, std::string payload)>;
    using DeliverWatcherEvent = std::function<void(const watcher::WatcherEvent&)>;
    explicit UiEventSink(PostToUi post);
    // Called once, on the UI thread, before anything can emit. Every event goes to `deliver`
    // as a text; the watcher's own events go to `watcher_event` too, as values, after it.
    void bind(Deliver deliver, DeliverWatcherEvent watcher_event = nullptr);
    void emit(std::string_view name, std::string_view payload) noexcept override;
    void emit_watcher_event(const watcher::WatcherEvent& event) noexcept override;

private:
    PostToUi post_;
    Deliver deliver_;
    DeliverWatcherEvent deliver_watcher_event_;
};

class ShellCore : public TrayActions {
public:
    ShellCore(const AppConfig& config, std::shared_ptr<control::WatcherCommands> commands,
              PostToUi post);

    // The back end's parts; each pointer may stay null (its functions then do nothing).
    void attach(MainWindow* window, PageChannel* page, DesktopServices* services);

    // A message from the bridge relay, {"command": name, "args": value}. `reply` receives the
    // envelope text (CallOutcome::envelope) exactly once, on the UI thread. Messages that arrive
    // while the main view shows another origin are refused.
    void handle_message(std::string_view message, std::function<void(std::string)> reply);

    // Delivers an event to the page if it listens for it.
    void emit(std::string_view event, std::string_view payload) override;
    // The main view started a new document: the old one's subscriptions are gone.
    void page_replaced();

    void show_main_window() override;
    void open_url(std::string_view url) override;
    void exit(int code) override;

    const Dispatcher& dispatcher() const { return dispatcher_; }
    const EventListeners& listeners() const { return listeners_; }

private:
    void add_functions();

    const AppConfig& config_;
    std::shared_ptr<control::WatcherCommands> commands_;
    PostToUi post_;
    Dispatcher dispatcher_;
    EventListeners listeners_;
    MainWindow* window_ = nullptr;
    PageChannel* page_ = nullptr;
    DesktopServices* services_ = nullptr;
};

}  // namespace zorvex::shell
