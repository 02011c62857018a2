// The one start-up and teardown of the desktop program, whatever the back end. The order matters
// and is the same everywhere: the watcher's state and commands exist before the configuration is
// built, the page's carrier before the tray, the tray before "app-ready", and at the end the
// watcher stops before anything it reports to goes away.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "zorvex/config/watch_config.hpp"
#include "zorvex/control/commands.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/shell/desktop_backend.hpp"
#include "zorvex/shell/panel_server.hpp"

namespace zorvex::shell {

namespace {

// Held-back failures are shown once their minute has passed, even when nothing else happens:
// the notifier is asked every few seconds, on the UI thread.
constexpr std::chrono::seconds kNotifierTick{5};

std::jthread start_notifier_ticks(PostToUi post, Notifier& notifier) {
    return std::jthread([post = std::move(post), &notifier](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, stop, kNotifierTick, [] { return false; })) {
            if (stop.stop_requested()) return;
            post([&notifier] { notifier.tick(); });
        }
    });
}

std::string settings_folder_text() {
    const auto folder = platform::per_user_dir();
    return folder ? platform::path_text(*folder) : std::string();
}

class Startup {
  public:
    Startup(DesktopBackend& backend, const ShellOptions& options, const FatalReport& fatal,
            const AppConfig& config, ShellCore& core, std::shared_ptr<UiEventSink> sink,
            control::WatcherCommands& commands, Notifier& notifier)
        : backend_(backend),
          options_(options),
          fatal_(fatal),
          config_(config),
          core_(core),
          sink_(std::move(sink)),
          commands_(commands),
          notifier_(notifier),
          tray_router_(&core) {}

    // UI thread: at the loop's start, and again when a second start hands over.
    void activated() {
        if (activated_) {
            core_.show_main_window();
            return;
        }
        activated_ = true;
        if (!options_.browser) {
            auto view = backend_.open_page_view(config_, core_, options_,
                                                [this](std::string why) { web_view_failed(why); });
            if (view) {
                view_ = std::move(view).value();
                core_.attach(view_.get(), view_.get(), &backend_);
                setup();
                return;
            }
            platform::debug_log("the window's web view is not available (" + view.error() +
                                "): the panel opens in the browser");
        }
        if (carry_in_browser()) {
            setup();
            // No window shows that the program runs, and its icon may sit in the tray's
            // overflow.
            if (!failed_ && !options_.hidden) notifier_.started_without_window();
        }
        // The page starts the watcher when it loads; with no page open yet, the program does,
        // so races are uploaded before the panel is first opened.
        if (panel_) commands_.start_watcher(nullptr);
    }

    // UI thread, after activated(): the form shows what the file sets, and asks.
    void join_file(const std::filesystem::path& file) {
        if (!activated_ || failed_) return;
        platform::debug_log("join file offered: " + platform::path_text(file));
        core_.offer_join_file(file);
    }

    // After the loop, before the back end lets go of the UI thread.
    void release_page() {
        core_.attach(nullptr, nullptr, nullptr);
        panel_.reset();
        panel_window_.reset();
        view_.reset();
        failed_view_.reset();
    }

    bool failed() const { return failed_; }

  private:
    // The setup step: the tray first, then the first event.
    void setup() {
        if (const Status tray = backend_.create_tray(config_, tray_router_); !tray) {
            fail("setting up", tray.error());
            return;
        }
        sink_->emit(watcher::kWatcherEvent, "app-ready");
    }

    // The panel in the browser: the server on loopback stands in for the window.
    bool carry_in_browser() {
        auto server = PanelServer::start(config_, core_, backend_.poster());
        if (!server) {
            fail("setting up", server.error());
            return false;
        }
        panel_ = std::move(server).value();
        panel_window_ = std::make_unique<BrowserPanelWindow>(*panel_, backend_);
        core_.attach(panel_window_.get(), panel_.get(), &backend_);
        browser_actions_ = std::make_unique<BrowserTrayActions>(core_, commands_);
        tray_router_.route_to(browser_actions_.get());
        return true;
    }

    // The web view gave up after the tray was made: the browser takes the page over. The view
    // is kept, dead, until the end: this runs inside one of its own handlers.
    void web_view_failed(const std::string& why) {
        if (!view_ || failed_) return;
        platform::debug_log("the window's web view failed (" + why +
                            "): the panel opens in the browser");
        core_.attach(nullptr, nullptr, nullptr);
        failed_view_ = std::move(view_);
        if (carry_in_browser()) commands_.start_watcher(nullptr);
    }

    void fail(const char* what, const std::string& error) {
        fatal_("error while " + std::string(what) + " the application: " + error);
        failed_ = true;
        backend_.exit(1);
    }

    DesktopBackend& backend_;
    const ShellOptions& options_;
    const FatalReport& fatal_;
    const AppConfig& config_;
    ShellCore& core_;
    std::shared_ptr<UiEventSink> sink_;
    control::WatcherCommands& commands_;
    Notifier& notifier_;
    // The tray's handlers go to the shell core while a window carries the page, and to the
    // browser edition's actions once the browser does.
    TrayRouter tray_router_;
    std::unique_ptr<PageView> view_;
    std::unique_ptr<PageView> failed_view_;
    std::unique_ptr<PanelServer> panel_;
    std::unique_ptr<BrowserPanelWindow> panel_window_;
    std::unique_ptr<BrowserTrayActions> browser_actions_;
    bool activated_ = false;
    bool failed_ = false;
};

}  // namespace

int run_shell(DesktopBackend& backend, const ShellOptions& options, const FatalReport& fatal) {
    auto report = [&fatal](const char* what, const std::string& error) {
        fatal("error while " + std::string(what) + " the application: " + error);
    };
    const PostToUi post = backend.poster();
    // Failures the player would miss with the panel closed become system notifications; each
    // is written to the debug log too.
    Notifier notifier(
        [&backend](const Notification& note) {
            platform::debug_log("notification: " + note.title + " — " + note.body);
            backend.notify(note);
        },
        steady_notifier_clock(), settings_folder_text());
    auto state = std::make_shared<control::RuntimeState>();
    auto sink = std::make_shared<UiEventSink>(post);
    // A start stopped by the settings, or by another copy that watches, is told by the
    // loader's failure, on the start's thread.
    auto load = [post, &notifier]() -> Result<config::WatchConfig> {
        auto loaded = config::load_watch_config_for_watching();
        if (!loaded) {
            post([&notifier, error = loaded.error()] { notifier.on_start_failed(error); });
        }
        return loaded;
    };
    auto commands = std::make_shared<control::WatcherCommands>(state, sink, std::move(load),
                                                               control::program_hooks());

    auto built = build_app_config_at_startup();
    if (!built) {
        report("building", built.error());
        return 1;
    }
    AppConfig startup_config = std::move(built).value();
    // Started at logon: the window is made, with its page, but waits in the tray to be shown.
    if (options.hidden) {
        startup_config.window.visible = false;
        startup_config.window.focus = false;
    }
    const AppConfig config = std::move(startup_config);

    const auto first = backend.claim_session(config);
    if (!first) {
        report("starting", first.error());
        return 1;
    }
    if (!first.value()) return 0;  // the running copy shows its window

    ShellCore core(config, commands, post);
    sink->bind(
        [&core, &backend](std::string event, std::string payload) {
            // The tray tells the counts of the uploads whether or not a page listens.
            if (event == watcher::kRaceStatusEvent) {
                if (const auto counts = tray_counts(payload)) {
                    backend.set_tray_tooltip(tray_tooltip(*counts));
                }
            }
            core.emit(event, payload);
        },
        [&notifier](const watcher::WatcherEvent& event) { notifier.on_event(event); });
    if (const Status prepared = backend.prepare(config, options); !prepared) {
        report("setting up", prepared.error());
        return 1;
    }

    Startup startup(backend, options, fatal, config, core, sink, *commands, notifier);
    std::optional<std::jthread> ticks(start_notifier_ticks(post, notifier));
    backend.on_join_file(
        [&startup](const std::filesystem::path& file) { startup.join_file(file); });
    const auto ran = backend.run_loop([&startup] { startup.activated(); });

    // The watcher ends first: nothing it reports from here on reaches the page.
    commands->shutdown();
    ticks.reset();
    startup.release_page();
    backend.release();
    if (startup.failed()) return 1;
    if (!ran) {
        report("running", ran.error());
        return 1;
    }
    return ran.value();
}

}  // namespace zorvex::shell
