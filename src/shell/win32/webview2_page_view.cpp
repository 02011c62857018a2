#include "webview2_page_view.hpp"

#include <shlobj.h>
#include <shlwapi.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "dpi.hpp"
#include "ui_thread.hpp"
#include "zorvex/platform/wide_text.hpp"
#include "zorvex/shell/event_script.hpp"
#include "zorvex/shell/identity.hpp"
#include "zorvex/shell/window_fit.hpp"

namespace zorvex::shell::win32 {

using Microsoft::WRL::ComPtr;

namespace {

constexpr int kAppIconResource = 1;  // the program's icon, linked in from app.rc

// A completion or event handler of the SDK as a small COM object around a std::function. The
// web view holds the references; a ComPtr holds ours.
template <typename Interface, typename... Args>
class Handler final : public Interface {
  public:
    using Function = std::function<HRESULT(Args...)>;
    static ComPtr<Interface> make(const IID& iid, Function function) {
        ComPtr<Interface> handler;
        handler.Attach(new Handler(iid, std::move(function)));
        return handler;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return function_(args...);
        } catch (...) {
            return E_UNEXPECTED;  // nothing may unwind into the web view
        }
    }

  private:
    Handler(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}
    const IID& iid_;
    Function function_;
    ULONG references_ = 1;
};

// A string the web view allocated for us.
struct CoTaskFree {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};
using CoText = std::unique_ptr<wchar_t, CoTaskFree>;

std::string take_text(wchar_t* raw) {
    const CoText text(raw);
    return text ? platform::utf8_from_wide(text.get()) : std::string();
}

Status checked(HRESULT result, const char* what) {
    if (SUCCEEDED(result)) return success();
    return Error{std::string(what) + " failed (" + hresult_text(result) + ")"};
}

COLORREF colour_ref(std::string_view hex) {
    const auto channel = [hex](std::size_t at) {
        return static_cast<BYTE>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    };
    if (hex.size() != 7 || hex[0] != '#') return RGB(0, 0, 0);
    return RGB(channel(1), channel(3), channel(5));
}

constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// A newer interface of a runtime object, or null where the runtime predates it.
template <typename Interface, typename From>
ComPtr<Interface> newer(const ComPtr<From>& object, const IID& iid) {
    ComPtr<Interface> found;
    if (object) object->QueryInterface(iid, reinterpret_cast<void**>(found.GetAddressOf()));
    return found;
}

bool is_web_address(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://");
}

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

class WebView2PageView::Parts {
  public:
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
};

namespace {

// A handler that reaches the window only while it exists: the runtime may answer after the
// window is gone (its completions come through the message loop), and then nothing happens.
template <typename Interface, typename... Args, typename Function>
ComPtr<Interface> guarded(const IID& iid, std::weak_ptr<void> life, Function function) {
    return Handler<Interface, Args...>::make(
        iid, [life = std::move(life), function = std::move(function)](Args... args) -> HRESULT {
            if (life.expired()) return S_OK;
            return function(args...);
        });
}

}  // namespace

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

    EventRegistrationToken token{};
    WebView2PageView* self = this;
    if (serve_packaged_) {
        const std::wstring filter = platform::wide_from_utf8(origin_ + "/*");
        if (const Status added = checked(view->AddWebResourceRequestedFilter(
                                             filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                                         "filtering the packaged origin's requests");
            !added) {
            return added;
        }
        const auto on_request =
            guarded<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceRequestedEventArgs*>(
                IID_ICoreWebView2WebResourceRequestedEventHandler, life_,
                [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                    ComPtr<ICoreWebView2WebResourceRequest> request;
                    if (args == nullptr || FAILED(args->get_Request(&request))) return S_OK;
                    LPWSTR raw_uri = nullptr;
                    if (FAILED(request->get_Uri(&raw_uri))) return S_OK;
                    const std::string uri = take_text(raw_uri);
                    // Only this origin is filtered here; anything else is not ours to answer.
                    if (!uri.starts_with(self->origin_ + "/")) return S_OK;
                    if (!self->parts_->environment) return S_OK;
                    std::string path = uri.substr(self->origin_.size());
                    path = path.substr(0, path.find_first_of("?#"));
                    const PackagedAsset* asset = self->config_.find_asset(path);
                    const std::string headers =
                        std::string("Content-Type: ") +
                        (asset != nullptr ? asset->content_type : "text/plain; charset=utf-8") +
                        "\r\nContent-Security-Policy: " + self->config_.content_policy +
                        "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff";
                    const std::string_view body = asset != nullptr ? asset->body : "not found";
                    ComPtr<IStream> stream;
                    stream.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                                      static_cast<UINT>(body.size())));
                    const std::wstring wide_headers = platform::wide_from_utf8(headers);
                    ComPtr<ICoreWebView2WebResourceResponse> response;
                    const HRESULT made = self->parts_->environment->CreateWebResourceResponse(
                        stream.Get(), asset != nullptr ? 200 : 404,
                        asset != nullptr ? L"OK" : L"Not Found", wide_headers.c_str(), &response);
                    if (SUCCEEDED(made)) args->put_Response(response.Get());
                    return S_OK;
                });
        if (const Status added = checked(view->add_WebResourceRequested(on_request.Get(), &token),
                                         "serving the packaged page");
            !added) {
            return added;
        }
    }

    const auto on_message = guarded<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                    ICoreWebView2WebMessageReceivedEventArgs*>(
        IID_ICoreWebView2WebMessageReceivedEventHandler, life_,
        [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (args == nullptr) return S_OK;
            // Only the packaged page's top-level document is heard: this event carries
            // no frame's messages, and the sender's address must be of the origin.
            LPWSTR raw_source = nullptr;
            if (FAILED(args->get_Source(&raw_source))) return S_OK;
            const std::string source = take_text(raw_source);
            if (!source.starts_with(self->origin_ + "/")) return S_OK;
            LPWSTR raw_message = nullptr;
            if (FAILED(args->TryGetWebMessageAsString(&raw_message))) return S_OK;
            const std::string message = take_text(raw_message);
            const auto call = nlohmann::json::parse(message, nullptr, false);
            if (call.is_discarded() || !call.is_object()) return S_OK;
            nlohmann::json id = call.contains("id") ? call["id"] : nlohmann::json();
            // The answer may come after the window or its view has gone.
            std::weak_ptr<Life> life = self->life_;
            ComPtr<ICoreWebView2> asked_of = self->parts_->view;
            self->core_.handle_message(message, [life, asked_of, id](CallOutcome outcome) {
                const auto alive = life.lock();
                if (!alive || alive->window->parts_->view != asked_of) return;
                nlohmann::json answer = nlohmann::json::object();
                answer["id"] = id;
                answer["reply"] = outcome.envelope();
                const std::wstring text = platform::wide_from_utf8(script_safe_json(answer));
                asked_of->PostWebMessageAsJson(text.c_str());
            });
            return S_OK;
        });
    if (const Status added = checked(view->add_WebMessageReceived(on_message.Get(), &token),
                                     "listening to the page");
        !added) {
        return added;
    }

    // The main view only ever shows the page: anything else in the top level is refused.
    const auto on_navigation = guarded<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                       ICoreWebView2NavigationStartingEventArgs*>(
        IID_ICoreWebView2NavigationStartingEventHandler, life_,
        [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (args == nullptr) return S_OK;
            LPWSTR raw_uri = nullptr;
            if (FAILED(args->get_Uri(&raw_uri))) return S_OK;
            const std::string uri = take_text(raw_uri);
            if (!uri.starts_with(self->origin_ + "/")) args->put_Cancel(TRUE);
            return S_OK;
        });
    if (const Status added = checked(view->add_NavigationStarting(on_navigation.Get(), &token),
                                     "guarding the page's navigation");
        !added) {
        return added;
    }
    // The site's frame shows the site. A link the user follows there to another site opens in
    // the user's browser instead of a blocked page; the site's own embeds load as they are.
    const auto on_frame_navigation =
        guarded<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler, life_,
            [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                if (args == nullptr) return S_OK;
                LPWSTR raw_uri = nullptr;
                if (FAILED(args->get_Uri(&raw_uri))) return S_OK;
                const std::string uri = take_text(raw_uri);
                if (origin_of(uri) == self->website_origin_ || uri.starts_with("about:")) {
                    return S_OK;
                }
                if (uri.starts_with(self->origin_ + "/") || uri == self->origin_) {
                    args->put_Cancel(TRUE);  // the packaged page never runs inside a frame
                    return S_OK;
                }
                BOOL user = FALSE;
                if (FAILED(args->get_IsUserInitiated(&user)) || user == FALSE) return S_OK;
                args->put_Cancel(TRUE);
                if (is_web_address(uri)) self->core_.open_url(uri);
                return S_OK;
            });
    if (const Status added =
            checked(view->add_FrameNavigationStarting(on_frame_navigation.Get(), &token),
                    "guarding the site frame's navigation");
        !added) {
        return added;
    }
    const auto on_content = guarded<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                                    ICoreWebView2ContentLoadingEventArgs*>(
        IID_ICoreWebView2ContentLoadingEventHandler, life_,
        [self](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            // A new document: the old one's subscriptions are gone.
            self->core_.page_replaced();
            return S_OK;
        });
    if (const Status added = checked(view->add_ContentLoading(on_content.Get(), &token),
                                     "following the page's loads");
        !added) {
        return added;
    }
    // One window only, and never one of the runtime's own: a link the user opens in a new window
    // goes to the user's browser, anything else is dropped.
    const auto on_new_window = guarded<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                       ICoreWebView2NewWindowRequestedEventArgs*>(
        IID_ICoreWebView2NewWindowRequestedEventHandler, life_,
        [self](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (args == nullptr) return S_OK;
            args->put_Handled(TRUE);
            BOOL user = FALSE;
            LPWSTR raw_uri = nullptr;
            if (FAILED(args->get_IsUserInitiated(&user)) || user == FALSE) return S_OK;
            if (FAILED(args->get_Uri(&raw_uri))) return S_OK;
            const std::string uri = take_text(raw_uri);
            if (is_web_address(uri)) self->core_.open_url(uri);
            return S_OK;
        });
    if (const Status added = checked(view->add_NewWindowRequested(on_new_window.Get(), &token),
                                     "handling new windows");
        !added) {
        return added;
    }
    const auto on_failure = guarded<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                    ICoreWebView2ProcessFailedEventArgs*>(
        IID_ICoreWebView2ProcessFailedEventHandler, life_,
        [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            self->on_process_failed(kind);
            return S_OK;
        });
    if (const Status added = checked(view->add_ProcessFailed(on_failure.Get(), &token),
                                     "watching the runtime's processes");
        !added) {
        return added;
    }
    // The camera, the microphone, the location, notifications: nothing here needs them, and the
    // runtime would ask the user on the site's behalf.
    const auto on_permission = guarded<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                       ICoreWebView2PermissionRequestedEventArgs*>(
        IID_ICoreWebView2PermissionRequestedEventHandler, life_,
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            if (args != nullptr) args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
        });
    if (const Status added = checked(view->add_PermissionRequested(on_permission.Get(), &token),
                                     "refusing permissions");
        !added) {
        return added;
    }
    // Downloads are refused, without the runtime's download bubble.
    if (auto downloads = newer<ICoreWebView2_4>(parts_->view, IID_ICoreWebView2_4)) {
        const auto on_download = guarded<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                         ICoreWebView2DownloadStartingEventArgs*>(
            IID_ICoreWebView2DownloadStartingEventHandler, life_,
            [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                if (args == nullptr) return S_OK;
                args->put_Cancel(TRUE);
                args->put_Handled(TRUE);
                return S_OK;
            });
        if (const Status added = checked(downloads->add_DownloadStarting(on_download.Get(), &token),
                                         "refusing downloads");
            !added) {
            return added;
        }
    }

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
