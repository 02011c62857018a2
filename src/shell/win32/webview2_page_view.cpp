#include "webview2_page_view.hpp"

#include <shlobj.h>

#include <cctype>
#include <cstdio>
#include <utility>

#include "dpi.hpp"
#include "ui_thread.hpp"
#include "webview2_internal.hpp"
#include "zorvex/platform/wide_text.hpp"
#include "zorvex/shell/event_script.hpp"
#include "zorvex/shell/identity.hpp"
#include "zorvex/shell/window_fit.hpp"

namespace zorvex::shell::win32 {

namespace {

constexpr int kAppIconResource = 1;  // the program's icon, linked in from app.rc

COLORREF colour_ref(std::string_view hex) {
    const auto channel = [hex](std::size_t at) {
        return static_cast<BYTE>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    };
    if (hex.size() != 7 || hex[0] != '#') return RGB(0, 0, 0);
    return RGB(channel(1), channel(3), channel(5));
}

constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// The runtime reads the colour from the environment when it makes its processes and the view;
// nothing the program starts later (the browser for a link) has a use for it.
void set_background_variable(const std::wstring& colour) {
    ::SetEnvironmentVariableW(kBackgroundVariable, colour.empty() ? nullptr : colour.c_str());
}

std::wstring module_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

std::wstring runtime_colour(std::string_view hex) {
    if (hex.size() != 7 || hex[0] != '#') return {};
    std::wstring colour = L"FF";
    for (const char c : hex.substr(1)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        colour += static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c)));
    }
    return colour;
}

std::string hresult_text(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

Result<CreateEnvironment> load_webview2_loader() {
    const std::wstring folder = module_folder();
    if (folder.empty()) return Error{"the program's own folder is unknown"};
    const std::wstring path = folder + L"\\WebView2Loader.dll";
    // By full path, its own dependencies from its folder and System32 only: no search-order
    // planting through the current directory or PATH.
    HMODULE loader = ::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loader == nullptr) {
        return Error{"WebView2Loader.dll could not be loaded from " +
                     platform::utf8_from_wide(folder) + " (" +
                     hresult_text(HRESULT_FROM_WIN32(::GetLastError())) + ")"};
    }
    // The loader stays for the life of the process: the web view's objects live in its code.
    const FARPROC entry = ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions");
    if (entry == nullptr) {
        return Error{"WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions (" +
                     hresult_text(HRESULT_FROM_WIN32(::GetLastError())) + ")"};
    }
    return reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(entry));
}

Result<std::wstring> webview_user_data_folder() {
    PWSTR raw = nullptr;
    const HRESULT found =
        ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &raw);
    const CoText local(raw);
    if (FAILED(found) || !local) {
        return Error{"the local application data folder is unknown (" + hresult_text(found) + ")"};
    }
    return std::wstring(local.get()) + L"\\zorvex-client\\WebView2";
}

WebView2PageView::WebView2PageView(const AppConfig& config, ShellCore& core,
                                   const ShellOptions& options, CreateEnvironment create,
                                   std::wstring user_data_folder, PageViewFailed failed, Clock now)
    : config_(config),
      core_(core),
      origin_(options.dev_server ? origin_of(kDevServerUrl) : std::string(kWebViewOrigin)),
      start_uri_(options.dev_server ? std::string(kDevServerUrl)
                                    : std::string(kWebViewOrigin) + "/"),
      website_origin_(origin_of(config.website_url)),
      serve_packaged_(!options.dev_server),
      developer_(options.dev_server),
      create_(create),
      user_data_folder_(std::move(user_data_folder)),
      failed_(std::move(failed)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
      parts_(std::make_unique<Parts>()),
      life_(std::make_shared<Life>(Life{this})),
      wanted_visible_(config.window.visible),
      focus_wanted_(config.window.focus) {}

Result<std::unique_ptr<WebView2PageView>> WebView2PageView::open(
    const AppConfig& config, ShellCore& core, const ShellOptions& options, CreateEnvironment create,
    const std::wstring& user_data_folder, PageViewFailed failed, Clock now) {
    std::unique_ptr<WebView2PageView> window(new WebView2PageView(
        config, core, options, create, user_data_folder, std::move(failed), std::move(now)));
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // The page's own background from the first frame: no flash of another colour at start.
    window->background_ = ::CreateSolidBrush(colour_ref(config.window.background));

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &WebView2PageView::procedure;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = kMainWindowClass;
    if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return Error{"registering the main window class failed (" +
                     hresult_text(HRESULT_FROM_WIN32(::GetLastError())) + ")"};
    }
    // Asked for at the system's DPI; once the window knows its monitor it is sized for that
    // monitor's DPI and fitted to its work area.
    const SIZE size = outer_size_for_dpi(config.window.width, config.window.height, kWindowStyle, 0,
                                         window_dpi(nullptr));
    const std::wstring title = platform::wide_from_utf8(config.window.title);
    const HWND created = ::CreateWindowExW(0, kMainWindowClass, title.c_str(), kWindowStyle,
                                           CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr,
                                           nullptr, instance, window.get());
    if (created == nullptr) {
        return Error{"creating the main window failed (" +
                     hresult_text(HRESULT_FROM_WIN32(::GetLastError())) + ")"};
    }
    window->fit_to_monitor();
    // Icons at the window's DPI, from the icon file's several sizes.
    const UINT dpi = window_dpi(created);
    window->icon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource),
                                                    IMAGE_ICON, metric_for_dpi(SM_CXICON, dpi),
                                                    metric_for_dpi(SM_CYICON, dpi), 0));
    window->small_icon_ = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON,
                     metric_for_dpi(SM_CXSMICON, dpi), metric_for_dpi(SM_CYSMICON, dpi), 0));
    if (window->icon_ != nullptr) {
        ::SendMessageW(created, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window->icon_));
    }
    if (window->small_icon_ != nullptr) {
        ::SendMessageW(created, WM_SETICON, ICON_SMALL,
                       reinterpret_cast<LPARAM>(window->small_icon_));
    }

    if (const Status asked = window->ask_for_view(); !asked) return Error{asked.error()};
    if (window->gave_up_) return Error{"the web view could not be made"};
    return window;
}

WebView2PageView::~WebView2PageView() {
    life_.reset();  // answers that come from now on find nobody
    stop_waiting();
    if (parts_->controller) parts_->controller->Close();
    parts_.reset();
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    if (icon_ != nullptr) ::DestroyIcon(icon_);
    if (small_icon_ != nullptr) ::DestroyIcon(small_icon_);
    if (background_ != nullptr) ::DeleteObject(background_);
}

SIZE WebView2PageView::outer_size(int inner_width, int inner_height) const {
    return outer_size_for_dpi(inner_width, inner_height, kWindowStyle, 0, window_dpi(window_));
}

void WebView2PageView::fit_to_monitor() {
    RECT placed{};
    ::GetWindowRect(window_, &placed);
    const SIZE wanted = outer_size(config_.window.width, config_.window.height);
    const SIZE least = outer_size(config_.window.min_width, config_.window.min_height);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    const HMONITOR on = ::MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST);
    if (on == nullptr || !::GetMonitorInfoW(on, &monitor)) return;
    const RECT& work = monitor.rcWork;
    const WindowFit fit =
        fit_window({work.left, work.top, work.right - work.left, work.bottom - work.top},
                   {placed.left, placed.top, wanted.cx, wanted.cy}, least.cx, least.cy);
    ::SetWindowPos(window_, nullptr, fit.frame.left, fit.frame.top, fit.frame.width,
                   fit.frame.height, SWP_NOZORDER | SWP_NOACTIVATE);
    start_maximized_ = fit.maximized;
}

Status WebView2PageView::ask_for_view() {
    const int attempt = ++attempt_;
    waiting_ = true;
    // A runtime that takes the request and never answers must not leave the program without a
    // page: the timer hands it to the browser.
    ::SetTimer(window_, kStartTimer, static_cast<UINT>(kStartPatience.count() * 1000), nullptr);
    set_background_variable(runtime_colour(config_.window.background));
    const auto on_environment = guarded<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                        HRESULT, ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, life_,
        [self = this, attempt](HRESULT result, ICoreWebView2Environment* environment) {
            return self->on_environment(attempt, result, environment);
        });
    const HRESULT asked =
        create_(nullptr, user_data_folder_.c_str(), nullptr, on_environment.Get());
    if (FAILED(asked)) {
        stop_waiting();
        return Error{"creating the web view's environment failed (" + hresult_text(asked) + ")"};
    }
    return success();
}

void WebView2PageView::stop_waiting() {
    waiting_ = false;
    if (window_ != nullptr) ::KillTimer(window_, kStartTimer);
    set_background_variable({});
}

void WebView2PageView::give_up(const std::string& why) {
    if (gave_up_) return;
    gave_up_ = true;
    ++attempt_;  // a creation still under way is not waited for
    stop_waiting();
    ::ShowWindow(window_, SW_HIDE);
    drop_view();
    if (failed_) failed_(why);
}

void WebView2PageView::drop_view() {
    if (parts_->controller) parts_->controller->Close();
    parts_->controller.Reset();
    parts_->view.Reset();
    parts_->environment.Reset();
}

HRESULT WebView2PageView::on_environment(int attempt, HRESULT result,
                                         ICoreWebView2Environment* environment) {
    if (attempt != attempt_ || gave_up_) return S_OK;
    if (FAILED(result) || environment == nullptr) {
        give_up("creating the web view's environment failed (" +
                hresult_text(FAILED(result) ? result : E_POINTER) + ")");
        return S_OK;
    }
    parts_->environment = environment;
    const auto on_controller = guarded<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       HRESULT, ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, life_,
        [self = this, attempt](HRESULT done, ICoreWebView2Controller* controller) {
            return self->on_controller(attempt, done, controller);
        });
    const HRESULT asked = environment->CreateCoreWebView2Controller(window_, on_controller.Get());
    if (FAILED(asked)) {
        give_up("creating the web view's controller failed (" + hresult_text(asked) + ")");
    }
    return S_OK;
}

HRESULT WebView2PageView::on_controller(int attempt, HRESULT result,
                                        ICoreWebView2Controller* controller) {
    if (attempt != attempt_ || gave_up_) {
        // Too late: the page went elsewhere, or a newer view is on its way.
        if (SUCCEEDED(result) && controller != nullptr) controller->Close();
        return S_OK;
    }
    stop_waiting();
    if (FAILED(result) || controller == nullptr) {
        const HRESULT code = FAILED(result) ? result : E_POINTER;
        // A passing failure (the runtime updating, a busy logon) is worth one more try from a
        // new environment; ERROR_INVALID_STATE says the folder is held with other options, which
        // a new try would meet again.
        if (!retried_ && code != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && code != E_ABORT) {
            retried_ = true;
            parts_->environment.Reset();
            if (const Status asked = ask_for_view(); asked) return S_OK;
        }
        give_up("creating the web view's controller failed (" + hresult_text(code) + ")");
        return S_OK;
    }
    parts_->controller = controller;
    if (const Status ready = set_up_view(); !ready) {
        give_up(ready.error());
        return S_OK;
    }
    retried_ = false;
    sync_visibility();
    return S_OK;
}

// Shows the view where the window is wanted: at start (visible and focused), and again once a
// view made after a crash is ready.
void WebView2PageView::sync_visibility() {
    if (!parts_->controller) return;
    if (!wanted_visible_) {
        parts_->controller->put_IsVisible(FALSE);
        return;
    }
    const bool first = !shown_once_;
    shown_once_ = true;
    ::ShowWindow(window_, first && start_maximized_ ? SW_SHOWMAXIMIZED : SW_SHOW);
    parts_->controller->put_IsVisible(::IsIconic(window_) ? FALSE : TRUE);
    if (focus_wanted_) {
        focus_wanted_ = false;
        focus();
    }
}

void WebView2PageView::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: {
            // The view is closed for good: a new environment and a new view, in this window.
            const auto now = now_();
            const bool again = browser_ended_ && now - *browser_ended_ < kRecoveryWindow;
            browser_ended_ = now;
            if (again) {
                give_up("the web view's browser process ended twice within a minute");
                return;
            }
            parts_->controller.Reset();  // closed already, with its process
            parts_->view.Reset();
            parts_->environment.Reset();
            core_.page_replaced();
            if (const Status asked = ask_for_view(); !asked) give_up(asked.error());
            return;
        }
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            // The page's own process: the runtime shows an error page in its place. The page is
            // loaded again; the watcher, which lives here, never noticed.
            if (parts_->view) {
                const std::wstring start = platform::wide_from_utf8(start_uri_);
                parts_->view->Navigate(start.c_str());
            }
            return;
        default:
            // A frame's, the GPU's or a helper's process: the runtime starts another by itself.
            return;
    }
}

Status WebView2PageView::apply_settings(ICoreWebView2* view) {
    ComPtr<ICoreWebView2Settings> settings;
    if (const Status got =
            checked(view->get_Settings(&settings), "getting the web view's settings");
        !got) {
        return got;
    }
    // The window is the page, not a browser: no DevTools (its console could call the bridge),
    // no Back, Reload, Save or Print, no status bubble, no zoom, no objects of ours in script.
    // The runtime's error page stays: it says why the site's frame is empty.
    const BOOL developer = developer_ ? TRUE : FALSE;
    const struct {
        HRESULT result;
        const char* what;
    } base[] = {
        {settings->put_IsWebMessageEnabled(TRUE), "enabling web messages"},
        {settings->put_AreDevToolsEnabled(developer), "setting DevTools"},
        {settings->put_AreDefaultContextMenusEnabled(developer), "setting the context menu"},
        {settings->put_IsStatusBarEnabled(FALSE), "turning the status bar off"},
        {settings->put_IsZoomControlEnabled(FALSE), "turning zoom off"},
        {settings->put_AreHostObjectsAllowed(FALSE), "refusing host objects"},
        {settings->put_IsBuiltInErrorPageEnabled(TRUE), "keeping the error page"},
    };
    for (const auto& step : base) {
        if (const Status done = checked(step.result, step.what); !done) return done;
    }
    // Newer runtimes have more to turn off; an older one has none of it to offer.
    ComPtr<ICoreWebView2Settings> held = settings;
    if (auto keys = newer<ICoreWebView2Settings3>(held, IID_ICoreWebView2Settings3)) {
        if (const Status done = checked(keys->put_AreBrowserAcceleratorKeysEnabled(FALSE),
                                        "turning the browser's keys off");
            !done) {
            return done;
        }
    }
    if (auto pinch = newer<ICoreWebView2Settings5>(held, IID_ICoreWebView2Settings5)) {
        if (const Status done =
                checked(pinch->put_IsPinchZoomEnabled(FALSE), "turning pinch zoom off");
            !done) {
            return done;
        }
    }
    if (auto swipe = newer<ICoreWebView2Settings6>(held, IID_ICoreWebView2Settings6)) {
        if (const Status done =
                checked(swipe->put_IsSwipeNavigationEnabled(FALSE), "turning swipe navigation off");
            !done) {
            return done;
        }
    }
    return success();
}

Status WebView2PageView::set_up_view() {
    ICoreWebView2Controller* controller = parts_->controller.Get();
    if (const Status got =
            checked(controller->get_CoreWebView2(&parts_->view), "getting the web view");
        !got) {
        return got;
    }
    ICoreWebView2* view = parts_->view.Get();
    if (view == nullptr) return Error{"the web view's controller has no web view"};

    if (auto painted =
            newer<ICoreWebView2Controller2>(parts_->controller, IID_ICoreWebView2Controller2)) {
        const COLORREF colour = colour_ref(config_.window.background);
        painted->put_DefaultBackgroundColor(
            COREWEBVIEW2_COLOR{255, GetRValue(colour), GetGValue(colour), GetBValue(colour)});
    }
    if (const Status set = apply_settings(view); !set) return set;

    RECT bounds{};
    ::GetClientRect(window_, &bounds);
    controller->put_Bounds(bounds);

    // The bridge: the page's API and the relay, which acts in the packaged top frame only.
    for (const std::string& script :
         {std::string(config_.page_bridge_script), config_.webview_relay_script_for(origin_)}) {
        const std::wstring text = platform::wide_from_utf8(script);
        if (const Status added =
                checked(view->AddScriptToExecuteOnDocumentCreated(text.c_str(), nullptr),
                        "adding the bridge script");
            !added) {
            return added;
        }
    }

    // The page's calls, its navigation, the packaged files and the runtime's own requests.
    if (const Status listening = add_handlers(view); !listening) return listening;

    const std::wstring start = platform::wide_from_utf8(start_uri_);
    return checked(view->Navigate(start.c_str()), "opening the page");
}

void WebView2PageView::show() {
    if (gave_up_) return;
    wanted_visible_ = true;
    // While a view is being made again the window waits for it, rather than show an empty frame.
    if (!parts_->controller) return;
    ::ShowWindow(window_, SW_SHOW);
    parts_->controller->put_IsVisible(::IsIconic(window_) ? FALSE : TRUE);
}

void WebView2PageView::hide() {
    wanted_visible_ = false;
    ::ShowWindow(window_, SW_HIDE);
    // Hidden, the page is throttled by the runtime: its timers slow and it stops painting, but
    // it keeps its state and its subscriptions.
    if (parts_->controller) parts_->controller->put_IsVisible(FALSE);
}

void WebView2PageView::focus() {
    if (gave_up_) return;
    if (!parts_->controller) {
        focus_wanted_ = true;
        return;
    }
    ::SetForegroundWindow(window_);
    parts_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2PageView::set_size(int width, int height) {
    const SIZE size = outer_size(width, height);
    ::SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
}

bool WebView2PageView::showing_packaged_page() const {
    if (!parts_->view) return false;
    LPWSTR raw = nullptr;
    if (FAILED(parts_->view->get_Source(&raw))) return false;
    return take_text(raw).starts_with(origin_ + "/");
}

void WebView2PageView::deliver_event(std::string_view event, std::string_view payload) {
    if (!parts_->view) return;
    const std::wstring script = platform::wide_from_utf8(event_delivery_script(event, payload));
    parts_->view->ExecuteScript(script.c_str(), nullptr);
}

LRESULT CALLBACK WebView2PageView::procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<WebView2PageView*>(create->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WebView2PageView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    try {
        return self->handle_message(message, wparam, lparam);
    } catch (...) {
        return 0;  // nothing may unwind through the system's frames
    }
}

LRESULT WebView2PageView::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            // Closing only hides: the program lives on in the tray until "Quitter".
            hide();
            return 0;
        case WM_ERASEBKGND: {
            RECT rect{};
            ::GetClientRect(window_, &rect);
            ::FillRect(reinterpret_cast<HDC>(wparam), &rect, background_);
            return 1;
        }
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            const SIZE least = outer_size(config_.window.min_width, config_.window.min_height);
            limits->ptMinTrackSize = {least.cx, least.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: the system suggests the same logical size
            // there, and the frame, the minimum and the view follow.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_TIMER:
            if (wparam != kStartTimer) break;
            ::KillTimer(window_, kStartTimer);
            if (waiting_) {
                give_up("the web view's runtime did not answer within " +
                        std::to_string(kStartPatience.count()) + " s");
            }
            return 0;
        case WM_SIZE:
            if (parts_->controller) {
                RECT bounds{};
                ::GetClientRect(window_, &bounds);
                parts_->controller->put_Bounds(bounds);
                // Minimized, nothing of the page can be seen: the runtime may rest it.
                if (wparam == SIZE_MINIMIZED) {
                    parts_->controller->put_IsVisible(FALSE);
                } else if (::IsWindowVisible(window_)) {
                    parts_->controller->put_IsVisible(TRUE);
                }
            }
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (parts_->controller) parts_->controller->NotifyParentWindowPositionChanged();
            break;
        default:
            break;
    }
    return ::DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace zorvex::shell::win32
