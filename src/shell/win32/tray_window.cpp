#include "tray_window.hpp"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "dpi.hpp"
#include "single_instance.hpp"
#include "ui_thread.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/wide_text.hpp"
#include "zorvex/shell/identity.hpp"

namespace zorvex::shell::win32 {

namespace {

constexpr UINT kIconId = 1;
constexpr int kAppIconResource = 1;  // the program's icon, linked in from app.rc

std::string system_error_text(const char* what) {
    return std::string(what) + " failed (error " + std::to_string(::GetLastError()) + ")";
}

}  // namespace

UINT show_request_message(const AppConfig& config) {
    return ::RegisterWindowMessageW(platform::wide_from_utf8(config.identifier + ".show").c_str());
}

TrayWindow::TrayWindow(const AppConfig& config, TrayActions& actions)
    : actions_(actions),
      website_url_(config.website_url),
      items_(tray_menu_items(config.website_url)),
      tooltip_(platform::wide_from_utf8(kTrayTitle)),
      taskbar_created_(::RegisterWindowMessageW(L"TaskbarCreated")),
      show_request_(show_request_message(config)) {}

Result<std::unique_ptr<TrayWindow>> TrayWindow::create(const AppConfig& config,
                                                       TrayActions& actions) {
    std::unique_ptr<TrayWindow> tray(new TrayWindow(config, actions));
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &TrayWindow::procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kTrayWindowClass;
    if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return Error{system_error_text("registering the tray window class")};
    }
    const std::wstring title = platform::wide_from_utf8(config.product_name);
    // Never shown: a top-level window without WS_VISIBLE.
    tray->window_ = ::CreateWindowExW(0, kTrayWindowClass, title.c_str(), WS_OVERLAPPED, 0, 0, 0, 0,
                                      nullptr, nullptr, instance, tray.get());
    if (tray->window_ == nullptr) return Error{system_error_text("creating the tray window")};
    tray->load_icon();
    // Explorer runs at a higher integrity level when elevated; let its broadcast through.
    ::ChangeWindowMessageFilterEx(tray->window_, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
    return tray;
}

// The small-icon size at the DPI of the taskbar's monitor, from the icon file's several sizes: a
// 16-pixel icon stretched to 24 or 32 would be blurred.
void TrayWindow::load_icon() {
    const UINT dpi = window_dpi(window_);
    if (icon_ != nullptr && dpi == icon_dpi_) return;
    HICON loaded = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON,
                     metric_for_dpi(SM_CXSMICON, dpi), metric_for_dpi(SM_CYSMICON, dpi), 0));
    if (loaded == nullptr && icon_ != nullptr) return;  // the one there is still serves
    if (owns_icon_) ::DestroyIcon(icon_);
    owns_icon_ = loaded != nullptr;
    // The system's shared icon is never destroyed.
    icon_ = owns_icon_ ? loaded : ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    icon_dpi_ = dpi;
}

TrayWindow::~TrayWindow() {
    if (icon_added_) {
        NOTIFYICONDATAW data = icon_data();
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    if (owns_icon_) ::DestroyIcon(icon_);
}

NOTIFYICONDATAW TrayWindow::icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayNotifyMessage;
    data.hIcon = icon_;
    const std::size_t room = std::size(data.szTip) - 1;
    std::wmemcpy(data.szTip, tooltip_.c_str(), std::min(tooltip_.size(), room));
    return data;
}

bool TrayWindow::show_icon() {
    load_icon();
    NOTIFYICONDATAW data = icon_data();
    // After an Explorer restart the old icon is gone with it, and is added again. The broadcast
    // also comes when the taskbar is only rebuilt (a new DPI): then the icon is still there.
    icon_added_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE ||
                  ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    // Without a notification area (a start at logon before Explorer, a replaced shell) the
    // program still uploads; the log says once why nothing shows, and when that ends.
    if (!icon_added_ && !said_missing_) {
        said_missing_ = true;
        platform::debug_log(
            "the tray icon could not be added: there is no notification area yet (it is added "
            "when the taskbar appears)");
    } else if (icon_added_ && said_missing_) {
        said_missing_ = false;
        platform::debug_log("the tray icon was added: the taskbar has appeared");
    }
    return icon_added_;
}

void TrayWindow::set_tooltip(const std::string& text) {
    tooltip_ = platform::wide_from_utf8(text);
    if (!icon_added_) return;
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_TIP;
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

bool TrayWindow::notify(const std::string& title, const std::string& body) {
    if (!icon_added_) return false;
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    const std::wstring wide_title = platform::wide_from_utf8(title);
    const std::wstring wide_body = platform::wide_from_utf8(body);
    std::wmemcpy(data.szInfoTitle, wide_title.c_str(),
                 std::min(wide_title.size(), std::size(data.szInfoTitle) - 1));
    std::wmemcpy(data.szInfo, wide_body.c_str(),
                 std::min(wide_body.size(), std::size(data.szInfo) - 1));
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

LRESULT CALLBACK TrayWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* tray = static_cast<TrayWindow*>(create->lpCreateParams);
        tray->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray));
    }
    auto* tray = reinterpret_cast<TrayWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (tray == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    try {
        return tray->handle_message(message, wparam, lparam);
    } catch (...) {
        // Nothing may unwind through the system's frames.
        return 0;
    }
}

LRESULT TrayWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTasksMessage) {
        run_ui_tasks();
        return 0;
    }
    if (message == kTrayNotifyMessage) {
        if (wparam == kIconId) on_notify(LOWORD(lparam));
        return 0;
    }
    if (message == WM_COMMAND) {
        const UINT command = LOWORD(wparam);
        if (command >= kFirstMenuCommand && command - kFirstMenuCommand < items_.size()) {
            on_tray_menu(items_[command - kFirstMenuCommand].action, actions_, website_url_);
        }
        return 0;
    }
    if (message == WM_CLOSE) {
        // Sent by the uninstaller, or by anything else that asks the program to end.
        actions_.exit(0);
        return 0;
    }
    if (message == WM_ENDSESSION) {
        if (wparam != FALSE) actions_.exit(0);
        return 0;
    }
    if (taskbar_created_ != 0 && message == taskbar_created_) {
        show_icon();
        return 0;
    }
    if (show_request_ != 0 && message == show_request_) {
        actions_.show_main_window();
        return 0;
    }
    if (message == WM_COPYDATA) {
        // A later start hands over its join file. Anything of this session may send this, so it
        // is read as hostile: our tag, a whole number of UTF-16 units, a bounded path. The file
        // is only offered: the player confirms in the form before anything is saved.
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (!join_file_ || data == nullptr || data->dwData != kJoinFileCopyData ||
            data->lpData == nullptr || data->cbData == 0 || data->cbData % sizeof(wchar_t) != 0 ||
            data->cbData / sizeof(wchar_t) > kMaxHandedPath) {
            return FALSE;
        }
        std::wstring path(static_cast<const wchar_t*>(data->lpData),
                          data->cbData / sizeof(wchar_t));
        if (path.find(L'\0') != std::wstring::npos) return FALSE;
        // Handled after this message returns: the sender waits for the answer only.
        post_to_ui([handler = join_file_, file = std::filesystem::path(std::move(path))] {
            handler(file);
        });
        return TRUE;
    }
    return ::DefWindowProcW(window_, message, wparam, lparam);
}

void TrayWindow::on_notify(UINT mouse_message) {
    TrayMouseEvent event;
    switch (mouse_message) {
        case WM_LBUTTONDOWN:
            event = {MouseEventKind::click, MouseButton::left, ButtonState::down};
            break;
        case WM_LBUTTONUP:
            // A double click ends with a second release: the panel opens once for it.
            if (std::exchange(after_double_click_, false)) return;
            event = {MouseEventKind::click, MouseButton::left, ButtonState::up};
            break;
        case WM_LBUTTONDBLCLK:
            after_double_click_ = true;
            event = {MouseEventKind::double_click, MouseButton::left, ButtonState::up};
            break;
        case WM_RBUTTONDOWN:
            event = {MouseEventKind::click, MouseButton::right, ButtonState::down};
            break;
        case WM_RBUTTONUP:
            event = {MouseEventKind::click, MouseButton::right, ButtonState::up};
            break;
        case WM_MBUTTONUP:
            event = {MouseEventKind::click, MouseButton::middle, ButtonState::up};
            break;
        case WM_MOUSEMOVE:
            event = {MouseEventKind::move, MouseButton::left, ButtonState::up};
            break;
        case WM_CONTEXTMENU:
            show_menu();
            return;
        case NIN_BALLOONUSERCLICK:
            actions_.show_main_window();
            return;
        default:
            return;
    }
    on_tray_click(event, actions_);
    if (mouse_message == WM_RBUTTONUP) show_menu();
}

void TrayWindow::show_menu() {
    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) return;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const std::wstring label = platform::wide_from_utf8(items_[i].label);
        ::AppendMenuW(menu, MF_STRING, kFirstMenuCommand + i, label.c_str());
    }
    POINT at{};
    ::GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(window_);
    // The chosen item comes back as WM_COMMAND, as if posted by anyone else.
    ::TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
    ::PostMessageW(window_, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
}

}  // namespace zorvex::shell::win32
