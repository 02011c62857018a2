#pragma once
// The shell's decisions, free of any toolkit: the dispatcher with its functions, event delivery to
// the page, the tray's actions. A back end attaches its window, page and services and forwards
// bridge messages and tray events here, on the UI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zorvex/control/commands.hpp"
#include "zorvex/shell/app_config.hpp"
#include "zorvex/shell/command_table.hpp"
#include "zorvex/shell/dispatcher.hpp"
#include "zorvex/shell/listeners.hpp"
#include "zorvex/shell/page_host.hpp"
#include "zorvex/shell/tray_menu.hpp"
#include "zorvex/watcher/event_sink.hpp"

namespace zorvex::shell {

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

// What the settings form's commands share across calls, on the UI thread: the organiser's join
// file waiting for the player's confirmation, and the form's work off the UI thread.
struct SettingsFormState;
std::shared_ptr<SettingsFormState> make_settings_form_state();

// The event that tells the page a join file arrived; the page then asks settings_form.
inline constexpr std::string_view kJoinFileEvent = "join-file";

class ShellCore : public TrayActions {
  public:
    ShellCore(const AppConfig& config, std::shared_ptr<control::WatcherCommands> commands,
              PostToUi post);
    // Waits a little for the form's work under way (a check may be waiting on the network),
    // never long: what is still running then finds nobody to answer.
    ~ShellCore() override;
    ShellCore(const ShellCore&) = delete;
    ShellCore& operator=(const ShellCore&) = delete;

    // UI thread. An organiser's join file handed to the program (its command line, a second
    // start, "Open with"): read, kept for the form and announced to the page by "join-file".
    // A file that cannot be read is kept as the error the form shows; nothing is saved.
    void offer_join_file(const std::filesystem::path& file);

    // The back end's parts; each pointer may stay null (its functions then do nothing).
    void attach(MainWindow* window, PageChannel* page, DesktopServices* services);

    // A message from the bridge relay, {"command": name, "args": value}: read_call, then call.
    void handle_message(std::string_view message, CallReply reply);
    // Runs a call read by read_call. `reply` receives its outcome exactly once, on the UI thread.
    // Calls that arrive while the main view shows another origin are refused.
    void call(Call asked, CallReply reply);
    // Ends subscriptions whose carrier let their channel go (the panel's closed event streams).
    void unlisten(std::span<const std::uint64_t> ids);

    // Delivers an event to the page if it listens for it.
    void emit(std::string_view event, std::string_view payload);
    // The main view started a new document: the old one's subscriptions are gone.
    void page_replaced();

    void show_main_window() override;
    // The tray asks the page to run a watcher command: a "tray-action" event naming it.
    void ask_page(Command command) override;
    void open_url(std::string_view url) override;
    void exit(int code) override;

    const Dispatcher& dispatcher() const { return dispatcher_; }
    const EventListeners& listeners() const { return listeners_; }

    // One row per function the page may call, in the order of Command: its name, whether the
    // packaged capability file grants it to the main window, and its handler. The Dispatcher
    // runs calls by it; the grant that decides is the capability's.
    struct CommandRow {
        Command command;
        std::string_view name;
        bool granted;
        void (ShellCore::*run)(const nlohmann::json& args, CallReply reply);
    };
    static std::span<const CommandRow> command_table();

  private:
    void run_start_watcher(const nlohmann::json& args, CallReply reply);
    void run_stop_watcher(const nlohmann::json& args, CallReply reply);
    void run_watcher_status(const nlohmann::json& args, CallReply reply);
    void run_get_sent_count(const nlohmann::json& args, CallReply reply);
    void run_settings_form(const nlohmann::json& args, CallReply reply);
    void run_check_settings(const nlohmann::json& args, CallReply reply);
    void run_save_settings(const nlohmann::json& args, CallReply reply);
    void run_pick_folder(const nlohmann::json& args, CallReply reply);
    void run_open_join_file(const nlohmann::json& args, CallReply reply);
    void run_discard_join_file(const nlohmann::json& args, CallReply reply);
    void run_retry_now(const nlohmann::json& args, CallReply reply);
    void run_race_history(const nlohmann::json& args, CallReply reply);
    void run_event_listen(const nlohmann::json& args, CallReply reply);
    void run_event_unlisten(const nlohmann::json& args, CallReply reply);
    void run_event_emit(const nlohmann::json& args, CallReply reply);
    void run_window_show(const nlohmann::json& args, CallReply reply);
    void run_window_hide(const nlohmann::json& args, CallReply reply);
    void run_window_set_size(const nlohmann::json& args, CallReply reply);
    void run_app_name(const nlohmann::json& args, CallReply reply);
    void run_app_version(const nlohmann::json& args, CallReply reply);
    // start_watcher answers from a worker thread; the page is only touched on the UI thread, so
    // every watcher command's answer goes through post_.
    CallReply on_ui(CallReply reply) const;
    // Whether the watcher's commands are there; without them the page hears "not found".
    bool have_commands(Command command, const CallReply& reply) const;

    const AppConfig& config_;
    std::shared_ptr<control::WatcherCommands> commands_;
    PostToUi post_;
    Dispatcher dispatcher_;
    EventListeners listeners_;
    MainWindow* window_ = nullptr;
    PageChannel* page_ = nullptr;
    DesktopServices* services_ = nullptr;
    std::shared_ptr<SettingsFormState> form_;
};

}  // namespace zorvex::shell
