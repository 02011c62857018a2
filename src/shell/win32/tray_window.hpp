#pragma once
// The notification-area icon and its menu. The system draws both and talks to a hidden top-level
// window of ours, which also carries the UI thread's posted tasks, the request of a second start
// to show the panel, and WM_CLOSE (what an uninstaller sends) as "Quitter". Message-only windows
// would miss the "TaskbarCreated" broadcast that tells us Explorer restarted. UI thread only.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zorvex/shell/app_config.hpp"
#include "zorvex/shell/tray_menu.hpp"

namespace zorvex::shell::win32 {

// Found by a second start, by the uninstaller and by the tests' tray driver.
inline constexpr wchar_t kTrayWindowClass[] = L"ZorvexClientTray";
// The icon's notifications: lParam is the mouse message (the icon keeps the original version).
inline constexpr UINT kTrayNotifyMessage = WM_APP + 2;
// Menu item i (in tray_menu_items order) sends WM_COMMAND with this id plus i.
inline constexpr UINT kFirstMenuCommand = 1000;

// The message a second start posts to the running copy's tray window: show the panel.
UINT show_request_message(const AppConfig& config);

class TrayWindow {
  public:
    // Creates the window; the icon is added by show_icon. Fails with the system's words.
    static Result<std::unique_ptr<TrayWindow>> create(const AppConfig& config,
                                                      TrayActions& actions);
    ~TrayWindow();
    TrayWindow(const TrayWindow&) = delete;
    TrayWindow& operator=(const TrayWindow&) = delete;

    HWND handle() const { return window_; }
    // Adds the icon, at the size for the taskbar's DPI. Without a taskbar yet (a start at logon
    // can come first) it fails, says so once in the debug log, and the icon is added when
    // Explorer announces itself.
    bool show_icon();
    // A balloon from the icon (NIF_INFO); a click on it shows the panel as "Afficher" does.
    // False, and nothing shown, while the icon is not there. Texts longer than a balloon holds
    // are cut.
    bool notify(const std::string& title, const std::string& body);
    // The icon's tooltip from now on (cut to what the shell shows: 127 characters).
    void set_tooltip(const std::string& text);
    // Where a join file handed over by a later start goes (WM_COPYDATA); none refuses them.
    void on_join_file(std::function<void(const std::filesystem::path&)> handler) {
        join_file_ = std::move(handler);
    }

  private:
    TrayWindow(const AppConfig& config, TrayActions& actions);
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void on_notify(UINT mouse_message);
    void show_menu();
    void load_icon();
    NOTIFYICONDATAW icon_data() const;

    TrayActions& actions_;
    std::function<void(const std::filesystem::path&)> join_file_;
    std::string website_url_;
    std::vector<TrayMenuItem> items_;
    std::wstring tooltip_;
    UINT taskbar_created_ = 0;
    UINT show_request_ = 0;
    HICON icon_ = nullptr;
    bool owns_icon_ = false;
    UINT icon_dpi_ = 0;
    bool said_missing_ = false;
    HWND window_ = nullptr;
    bool icon_added_ = false;
    bool after_double_click_ = false;
};

}  // namespace zorvex::shell::win32
