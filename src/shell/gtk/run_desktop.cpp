// Start-up of the desktop program: state and commands, the configuration built on a large stack,
// then the GTK application with its window, setup step (tray, "app-ready") and event loop.

#include <cstdio>
#include <memory>

#include "gtk_shell.hpp"
#include "gtk_tray.hpp"
#include "page_scheme.hpp"
#include "ui_thread.hpp"
#include "zorvex/control/commands.hpp"
#include "zorvex/shell/app.hpp"
#include "zorvex/shell/panel_server.hpp"

namespace zorvex::shell {

namespace {

// Without a window, the application's own services: the browser and the end of the loop.
class BrowserServices final : public DesktopServices {
  public:
    explicit BrowserServices(GApplication* app) : app_(app) {}
    void open_url(std::string_view url) override {
        const std::string address(url);
        g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);  // failure ignored
    }
    void exit(int code) override {
        exit_code_ = code;
        g_application_quit(app_);
    }
    int exit_code() const { return exit_code_; }

  private:
    GApplication* app_;
    int exit_code_ = -1;
};

struct Program {
    ShellOptions options;
    const AppConfig* config = nullptr;
    ShellCore* core = nullptr;
    control::WatcherCommands* commands = nullptr;
    std::shared_ptr<UiEventSink> sink;
    WebKitWebContext* context = nullptr;
    std::unique_ptr<gtk::GtkShell> shell;
    std::unique_ptr<gtk::GtkTray> tray;
    // The panel in the browser, in place of the window.
    std::unique_ptr<PanelServer> panel;
    std::unique_ptr<BrowserServices> services;
    std::unique_ptr<BrowserPanelWindow> panel_window;
    std::unique_ptr<BrowserTrayActions> tray_actions;
    bool setup_failed = false;
};

void fatal(const char* what, const std::string& error) {
    std::fprintf(stderr, "error while %s the application: %s\n", what, error.c_str());
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* program = static_cast<Program*>(data);
    return program->shell ? program->shell->view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    webkit_application_info_set_version(info, 0, 2, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// The setup step: the tray first, then the first event.
Status setup(Program& program) {
    TrayActions& actions =
        program.tray_actions ? static_cast<TrayActions&>(*program.tray_actions) : *program.core;
    auto tray = gtk::GtkTray::create(*program.config, actions);
    if (!tray) return Error{tray.error()};
    program.tray = std::move(tray).value();
    program.sink->emit(watcher::kWatcherEvent, "app-ready");
    return success();
}

void fail_setup(Program& program, GApplication* app, const std::string& error) {
    fatal("setting up", error);
    program.setup_failed = true;
    g_application_quit(app);
}

// The panel in the browser: the tray, the server and the watcher, and no window.
void activate_browser_panel(GApplication* app, Program& program) {
    if (program.panel) {
        // Another start of the program handed over to this one: open the panel again.
        program.core->show_main_window();
        return;
    }
    auto server = PanelServer::start(*program.config, *program.core, gtk::post_to_ui);
    if (!server) {
        fail_setup(program, app, server.error());
        return;
    }
    program.panel = std::move(server).value();
    program.services = std::make_unique<BrowserServices>(app);
    program.panel_window = std::make_unique<BrowserPanelWindow>(*program.panel, *program.services);
    program.core->attach(program.panel_window.get(), program.panel.get(), program.services.get());
    program.tray_actions = std::make_unique<BrowserTrayActions>(*program.core, *program.commands);
    // No window keeps the application running; the tray's "Quitter" ends it.
    g_application_hold(app);
    if (const Status status = setup(program); !status) {
        fail_setup(program, app, status.error());
        return;
    }
    // The page starts the watcher when it loads; with no page open yet, the program does, so
    // races are uploaded before the panel is first opened.
    program.commands->dispatch("start_watcher", [](Result<std::string>) {});
}

void on_activate(GApplication* app, gpointer data) {
    auto* program = static_cast<Program*>(data);
    if (program->options.browser) {
        activate_browser_panel(app, *program);
        return;
    }
    if (program->shell) {
        // Another start of the program handed over to this one: bring the window back.
        program->core->show_main_window();
        return;
    }
    program->context = webkit_web_context_get_default();
    // One page that never navigates: no back-forward or page cache is worth its memory.
    webkit_web_context_set_cache_model(program->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (program->options.automation) {
        webkit_web_context_set_automation_allowed(program->context, TRUE);
        g_signal_connect(program->context, "automation-started", G_CALLBACK(on_automation_started),
                         program);
    }
    if (!program->options.dev_server) gtk::register_page_scheme(program->context, *program->config);
    program->shell = std::make_unique<gtk::GtkShell>(
        GTK_APPLICATION(app), program->context, *program->config, *program->core, program->options);
    program->core->attach(program->shell.get(), program->shell.get(), program->shell.get());
    if (const Status status = setup(*program); !status) fail_setup(*program, app, status.error());
}

// A unique application on the session bus, so a second start hands over to the first. Without a
// bus (or when the name cannot be had) every copy runs on its own.
GtkApplication* make_application(const AppConfig& config, const ShellOptions& options) {
    const GApplicationFlags unique =
        options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    GtkApplication* app = gtk_application_new(config.identifier.c_str(), unique);
    if (g_application_register(G_APPLICATION(app), nullptr, nullptr)) return app;
    g_object_unref(app);
    app = gtk_application_new(config.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(app), nullptr, nullptr);
    return app;
}

}  // namespace

int run_desktop(int argc, char** argv, const ShellOptions& options) {
    g_set_prgname("zorvex-client");
    g_set_application_name(std::string(kProductName).c_str());

    auto state = std::make_shared<control::RuntimeState>();
    auto sink = std::make_shared<UiEventSink>(gtk::post_to_ui);
    auto commands = std::make_shared<control::WatcherCommands>(state, sink);

    auto built = build_app_config_at_startup();
    if (!built) {
        fatal("building", built.error());
        return 1;
    }
    const AppConfig config = std::move(built).value();

    ShellCore core(config, commands, gtk::post_to_ui);
    sink->bind([&core](std::string event, std::string payload) { core.emit(event, payload); });

    Program program;
    program.options = options;
    program.config = &config;
    program.core = &core;
    program.commands = commands.get();
    program.sink = sink;

    GtkApplication* app = make_application(config, options);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &program);
    // The command line was read by main; GApplication sees only the program name.
    char* args[] = {argc > 0 ? argv[0] : const_cast<char*>("zorvex-client"), nullptr};
    const int status = g_application_run(G_APPLICATION(app), 1, args);
    // The watcher ends first: nothing it reports from here on reaches the page.
    commands->shutdown();

    const int requested = program.shell      ? program.shell->exit_code()
                          : program.services ? program.services->exit_code()
                                             : -1;
    core.attach(nullptr, nullptr, nullptr);
    program.tray.reset();
    program.panel.reset();
    program.shell.reset();
    g_object_unref(app);
    if (program.setup_failed) return 1;
    if (requested >= 0) return requested;
    if (status != 0) {
        fatal("running", "the event loop ended with status " + std::to_string(status));
        return 1;
    }
    return 0;
}

}  // namespace zorvex::shell
