// Start-up of the Windows desktop program: one copy per session; the state, the commands and the
// configuration built on a large stack; then the tray window, the panel server on 127.0.0.1, the
// setup step (tray icon, "app-ready"), the watcher started once, and the message loop. The panel
// opens in the user's browser when asked for ("Afficher", a left click, a second start).

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "single_instance.hpp"
#include "tray_window.hpp"
#include "ui_thread.hpp"
#include "zorvex/config/wide_text.hpp"
#include "zorvex/control/commands.hpp"
#include "zorvex/shell/app.hpp"
#include "zorvex/shell/panel_server.hpp"

namespace zorvex::shell {

namespace {

// How long a second start waits for the running copy's tray window, which may still be starting.
constexpr std::chrono::seconds kHandOverPatience{10};

// A program without a console has nowhere to print a fatal error: it says so in a message box.
void fatal(const char* what, const std::string& error) {
    const std::string text = "error while " + std::string(what) + " the application: " + error;
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    ::MessageBoxW(nullptr, config::wide_from_utf8(text).c_str(),
                  config::wide_from_utf8(kProductName).c_str(), MB_OK | MB_ICONERROR);
}

class WindowsServices final : public DesktopServices {
  public:
    void open_url(std::string_view url) override {
        // Only web addresses: ShellExecute would run a program named by anything else.
        if (!url.starts_with("http://") && !url.starts_with("https://")) return;
        const std::wstring address = config::wide_from_utf8(url);
        ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    void exit(int code) override { ::PostQuitMessage(code); }  // the loop returns the code
};

// COM on the UI thread, which ShellExecute's handlers may need.
class ComScope {
  public:
    ComScope()
        : ok_(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (ok_) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool ok_;
};

int run_loop() {
    MSG message;
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(message.wParam);
        if (got == -1) return 1;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace

int run_desktop(int, char**, const ShellOptions&) {
    const ComScope com;
    auto state = std::make_shared<control::RuntimeState>();
    auto sink = std::make_shared<UiEventSink>(win32::post_to_ui);
    auto commands = std::make_shared<control::WatcherCommands>(state, sink);

    auto built = build_app_config_at_startup();
    if (!built) {
        fatal("building", built.error());
        return 1;
    }
    const AppConfig config = std::move(built).value();

    const auto instance = win32::SingleInstance::claim(config.identifier);
    if (!instance) {
        if (win32::hand_over_to_running_copy(config, kHandOverPatience)) return 0;
        fatal("starting", "another copy is running but does not answer");
        return 1;
    }

    ShellCore core(config, commands, win32::post_to_ui);
    sink->bind([&core](std::string event, std::string payload) { core.emit(event, payload); });
    BrowserTrayActions tray_actions(core, *commands);

    auto tray = win32::TrayWindow::create(config, tray_actions);
    if (!tray) {
        fatal("setting up", tray.error());
        return 1;
    }
    win32::bind_ui_thread(tray.value()->handle());

    auto panel = PanelServer::start(config, core, win32::post_to_ui);
    if (!panel) {
        win32::unbind_ui_thread();
        fatal("setting up", panel.error());
        return 1;
    }
    WindowsServices services;
    BrowserPanelWindow panel_window(*panel.value(), services);
    core.attach(&panel_window, panel.value().get(), &services);

    // The setup step: the tray, then the first event. Before Explorer is up (a start at logon)
    // the icon comes with its "TaskbarCreated".
    tray.value()->show_icon();
    sink->emit(watcher::kWatcherEvent, "app-ready");
    // The page starts the watcher when it loads; the program does it once at launch, so races
    // are uploaded before the panel is first opened.
    commands->dispatch("start_watcher", [](Result<std::string>) {});

    const int status = run_loop();

    // The watcher ends first; what it and the server post from here on is never run.
    commands->shutdown();
    core.attach(nullptr, nullptr, nullptr);
    panel.value().reset();
    win32::unbind_ui_thread();
    tray.value().reset();
    return status;
}

}  // namespace zorvex::shell
