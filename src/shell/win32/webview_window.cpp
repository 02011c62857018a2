/*
 * Builds the main window around a WebView2 control and keeps the two in step. Start-up is a chain
 * of callbacks: open() creates the Win32 window and asks for an environment, on_environment() asks
 * for a controller, and on_controller() runs set_up_view() before the window may be shown. The COM
 * objects gather in Parts as they arrive, so code that can run earlier tests them for null. A
 * failure along the chain ends in give_up(), which hides the window and reports once. The
 * callbacks and the window procedure hold plain pointers to the object, so it must keep its
 * address and outlive them.
 */
#include "webview_window.hpp"

#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "ui_thread.hpp"
#include "zorvex/config/wide_text.hpp"
#include "zorvex/shell/event_script.hpp"
#include "zorvex/shell/identity.hpp"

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
    // Attach takes over the reference the object is born with. Assigning the raw pointer would add
    // a second one that nobody releases.
    static ComPtr<Interface> make(const IID& iid, Function function) {
        ComPtr<Interface> handler;
        handler.Attach(new Handler(iid, std::move(function)));
        return handler;
    }
    // Answers for IUnknown and the one interface named by iid_; for any other the out pointer is
    // cleared, as COM requires.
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
    // The count is a plain integer, so references must be taken and dropped on one thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is copied to a local because references_ is gone once the object has
        // deleted itself.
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
    // Held by reference, so the IID given to make() must outlive the handler. The callers here
    // pass the SDK's global constants.
    const IID& iid_;
    Function function_;
    // Starts at one, the reference that make() hands to its ComPtr.
    ULONG references_ = 1;
};

// A string the web view allocated for us.
struct CoTaskFree {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};
using CoText = std::unique_ptr<wchar_t, CoTaskFree>;

// Takes ownership of the raw string and frees it even if the conversion throws. A null pointer
// gives an empty string, which then fails the origin checks of the callers.
std::string take_text(wchar_t* raw) {
    const CoText text(raw);
    return text ? config::utf8_from_wide(text.get()) : std::string();
}

// Turns an HRESULT into a Status. Any success code passes, not just S_OK; on failure `what` opens
// the sentence, as in "opening the page failed (0x80070002)".
Status checked(HRESULT result, const char* what) {
    if (SUCCEEDED(result)) return success();
    return Error{std::string(what) + " failed (" + hresult_text(result) + ")"};
}

// Reads "#rrggbb": "#1a2b3c" gives RGB(26, 43, 60). A text of another length or without the #
// gives black. The six characters must be hexadecimal, since std::stoi throws on a pair it cannot
// read.
COLORREF colour_ref(std::string_view hex) {
    const auto channel = [hex](std::size_t at) {
        return static_cast<BYTE>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    };
    if (hex.size() != 7 || hex[0] != '#') return RGB(0, 0, 0);
    return RGB(channel(1), channel(3), channel(5));
}

// Dots per inch of the screen, with 96, the Windows value for 100 % scaling, when no usable answer
// comes back.
int screen_dpi() {
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen != nullptr) ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// The folder of the running executable without a trailing separator, or empty when it cannot be
// found.
std::wstring module_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A truncated path is reported with the full buffer size, so only a smaller length means
        // it fitted. With a path of 300 characters the first round returns 260, the buffer doubles
        // to 520, and the second returns 300.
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

std::string hresult_text(HRESULT code) {
    // "0x", eight digits and the terminator take 11 of the 16 characters.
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
                     config::utf8_from_wide(folder) + " (" +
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
    // Owned before the result is tested, because the shell wants this pointer freed whether the
    // call succeeded or not.
    const CoText local(raw);
    if (FAILED(found) || !local) {
        return Error{"the local application data folder is unknown (" + hresult_text(found) + ")"};
    }
    // Only the name is put together here; neither of the two subfolders is created.
    return std::wstring(local.get()) + L"\\zorvex-client\\WebView2";
}

// Members are destroyed in reverse order, so the view is released first, then the controller, then
// the environment.
class WebViewWindow::Parts {
  public:
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
};

// Keeps references to config and core, so both must outlive the window. origin_ has no trailing
// slash; the checks add one before comparing, so that a longer host name which merely begins with
// the origin does not match.
WebViewWindow::WebViewWindow(const AppConfig& config, ShellCore& core, const ShellOptions& options,
                             PageViewFailed failed)
    : config_(config),
      core_(core),
      origin_(options.dev_server ? origin_of(kDevServerUrl) : std::string(kWebViewOrigin)),
      start_uri_(options.dev_server ? std::string(kDevServerUrl)
                                    : std::string(kWebViewOrigin) + "/"),
      serve_packaged_(!options.dev_server),
      failed_(std::move(failed)),
      parts_(std::make_unique<Parts>()) {}

// Returns while the web view may still be under construction. The object lives on the heap because
// its address goes both to the window and to the environment handler. Each early error return
// destroys it, and the destructor copes with whatever has been created so far.
Result<std::unique_ptr<WebViewWindow>> WebViewWindow::open(const AppConfig& config, ShellCore& core,
                                                           const ShellOptions& options,
                                                           CreateEnvironment create,
                                                           const std::wstring& user_data_folder,
                                                           PageViewFailed failed) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<WebViewWindow> window(
        new WebViewWindow(config, core, options, std::move(failed)));
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // The page's own background from the first frame: no flash of another colour at start.
    window->background_ = ::CreateSolidBrush(colour_ref(config.window.background));
    // A missing icon is no error: the handle stays null and is tested before it is sent or
    // destroyed.
    window->icon_ = static_cast<HICON>(::LoadImageW(
        instance, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
        ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    window->small_icon_ = static_cast<HICON>(::LoadImageW(
        instance, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
        ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));

    // The class gets no background brush; WM_ERASEBKGND paints with background_, which belongs to
    // the object and not to the class.
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &WebViewWindow::procedure;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = kMainWindowClass;
    // The class stays registered after a window is gone, so a later open() in the same process
    // finds it there and goes on.
    if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return Error{"registering the main window class failed (" +
                     hresult_text(HRESULT_FROM_WIN32(::GetLastError())) + ")"};
    }
    // The configured size is that of the page area at 96 dpi; the system wants the outer size in
    // real pixels.
    const SIZE size = window->outer_size(config.window.width, config.window.height);
    const std::wstring title = config::wide_from_utf8(config.window.title);
    // Placed by the system; shown once the page's view exists.
    const HWND created = ::CreateWindowExW(0, kMainWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW,
                                           CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr,
                                           nullptr, instance, window.get());
    if (created == nullptr) {
        return Error{"creating the main window failed (" +
                     hresult_text(HRESULT_FROM_WIN32(::GetLastError())) + ")"};
    }
    if (window->icon_ != nullptr) {
        ::SendMessageW(created, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window->icon_));
    }
    if (window->small_icon_ != nullptr) {
        ::SendMessageW(created, WM_SETICON, ICON_SMALL,
                       reinterpret_cast<LPARAM>(window->small_icon_));
    }

    WebViewWindow* self = window.get();
    const auto on_environment = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                        HRESULT, ICoreWebView2Environment*>::
        make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
             [self](HRESULT result, ICoreWebView2Environment* environment) {
                 return self->on_environment(result, environment);
             });
    // A success here means only that the request was accepted; the outcome goes to
    // on_environment(). Our own reference to the handler ends with this function, and the callee
    // keeps its own for as long as it needs it.
    const HRESULT asked = create(nullptr, user_data_folder.c_str(), nullptr, on_environment.Get());
    if (FAILED(asked)) {
        return Error{"creating the web view's environment failed (" + hresult_text(asked) + ")"};
    }
    // The handler may have run inside create(). If it failed there, give_up() has already told
    // failed_, and the caller gets an error here as well instead of a dead window.
    if (window->gave_up_) {
        return Error{"the web view could not be made"};
    }
    return window;
}

// The order matters: the controller is closed and the COM objects released while their parent
// window still exists, and the icons and the brush go last, when no window uses them.
WebViewWindow::~WebViewWindow() {
    if (parts_->controller) parts_->controller->Close();
    parts_.reset();
    // DestroyWindow sends further messages, and handle_message() would follow parts_, which is
    // null by now. With the user data cleared, procedure() passes them to the system's default.
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    if (icon_ != nullptr) ::DestroyIcon(icon_);
    if (small_icon_ != nullptr) ::DestroyIcon(small_icon_);
    if (background_ != nullptr) ::DeleteObject(background_);
}

// Scales a page area given at 96 dpi and adds the frame. At 144 dpi, 800 by 600 becomes 1200 by
// 900 before the frame is added.
SIZE WebViewWindow::outer_size(int inner_width, int inner_height) const {
    const int dpi = screen_dpi();
    RECT rect{0, 0, ::MulDiv(inner_width, dpi, 96), ::MulDiv(inner_height, dpi, 96)};
    ::AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
    // The adjusted rectangle starts left of and above zero, so the size is the difference of the
    // edges and not right and bottom alone.
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// Ends the start-up for good: show() and focus() do nothing from here on.
void WebViewWindow::give_up(const std::string& why) {
    if (gave_up_) return;
    // Set before the callback runs, so that a failure raised from inside failed_ returns at once
    // and is not reported twice.
    gave_up_ = true;
    ::ShowWindow(window_, SW_HIDE);
    if (failed_) failed_(why);
}

// Second step of the chain. It returns S_OK even on failure, since the failure is reported through
// give_up(). E_POINTER is written when the result claims success but no object came, so that the
// message does not show a success code.
HRESULT WebViewWindow::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
        give_up("creating the web view's environment failed (" +
                hresult_text(FAILED(result) ? result : E_POINTER) + ")");
        return S_OK;
    }
    // The pointer is borrowed for the length of the call; the ComPtr adds a reference. The request
    // handler later needs the environment to create its responses.
    parts_->environment = environment;
    WebViewWindow* self = this;
    const auto on_controller = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       HRESULT, ICoreWebView2Controller*>::
        make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
             [self](HRESULT done, ICoreWebView2Controller* controller) {
                 return self->on_controller(done, controller);
             });
    // window_ becomes the parent of the web view. It was set in WM_NCCREATE, before create() was
    // called.
    const HRESULT asked = environment->CreateCoreWebView2Controller(window_, on_controller.Get());
    if (FAILED(asked)) {
        give_up("creating the web view's controller failed (" + hresult_text(asked) + ")");
    }
    return S_OK;
}

// Last step of the chain: stores the controller, sets up the view and then applies the configured
// visibility and focus.
HRESULT WebViewWindow::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
        give_up("creating the web view's controller failed (" +
                hresult_text(FAILED(result) ? result : E_POINTER) + ")");
        return S_OK;
    }
    parts_->controller = controller;
    // A half-prepared view is taken down before the failure is reported, so that failed_ and later
    // window messages find null pointers and leave the web view alone.
    if (const Status ready = set_up_view(); !ready) {
        parts_->controller->Close();
        parts_->controller.Reset();
        parts_->view.Reset();
        give_up(ready.error());
        return S_OK;
    }
    // Visible and focused at start, unless started hidden in the tray.
    if (config_.window.visible) show();
    // Focus is asked for only after show(), and not at all for a window that starts hidden.
    if (config_.window.visible && config_.window.focus) focus();
    return S_OK;
}

// Prepares the view completely before Navigate at the end: scripts, request filter and handlers
// must be in place for the first document. The first checked failure stops the work, and
// on_controller() cleans up.
Status WebViewWindow::set_up_view() {
    ICoreWebView2Controller* controller = parts_->controller.Get();
    if (const Status got =
            checked(controller->get_CoreWebView2(&parts_->view), "getting the web view");
        !got) {
        return got;
    }
    ICoreWebView2* view = parts_->view.Get();
    if (view == nullptr) return Error{"the web view's controller has no web view"};

    // ICoreWebView2Controller2 is optional: without it the view keeps its default background and
    // the set-up goes on. 255 makes the colour opaque.
    ComPtr<ICoreWebView2Controller2> painted;
    if (SUCCEEDED(parts_->controller.As(&painted))) {
        const COLORREF colour = colour_ref(config_.window.background);
        painted->put_DefaultBackgroundColor(
            COREWEBVIEW2_COLOR{255, GetRValue(colour), GetGValue(colour), GetBValue(colour)});
    }
    ComPtr<ICoreWebView2Settings> settings;
    if (const Status got =
            checked(view->get_Settings(&settings), "getting the web view's settings");
        !got) {
        return got;
    }
    settings->put_IsZoomControlEnabled(FALSE);
    // postMessage from the page reaches on_message only while this setting is on.
    settings->put_IsWebMessageEnabled(TRUE);

    // WM_SIZE messages that came before the controller existed were ignored, so the view gets its
    // first size here.
    RECT bounds{};
    ::GetClientRect(window_, &bounds);
    controller->put_Bounds(bounds);

    // The bridge: the page's API and the relay, which acts in the packaged top frame only.
    for (const std::string& script :
         {std::string(config_.page_bridge_script), config_.webview_relay_script_for(origin_)}) {
        // The status covers only the request to add the script; without a completion handler the
        // script's id is not kept, and so it cannot be removed later.
        const std::wstring text = config::wide_from_utf8(script);
        if (const Status added =
                checked(view->AddScriptToExecuteOnDocumentCreated(text.c_str(), nullptr),
                        "adding the bridge script");
            !added) {
            return added;
        }
    }

    // Shared by all the registrations and overwritten by each. That is enough because no handler
    // is removed by its token.
    EventRegistrationToken token{};
    WebViewWindow* self = this;
    if (serve_packaged_) {
        // WebResourceRequested is raised only for addresses that match a filter. Without this one
        // the request handler would not be called and the page would be looked up on the network.
        const std::wstring filter = config::wide_from_utf8(origin_ + "/*");
        if (const Status added = checked(view->AddWebResourceRequestedFilter(
                                             filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                                         "filtering the packaged origin's requests");
            !added) {
            return added;
        }
        const auto on_request =
            Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceRequestedEventArgs*>::
                make(
                    IID_ICoreWebView2WebResourceRequestedEventHandler,
                    [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                        ComPtr<ICoreWebView2WebResourceRequest> request;
                        // Returning S_OK without a response leaves the request to the web view's
                        // normal loading.
                        if (args == nullptr || FAILED(args->get_Request(&request))) return S_OK;
                        LPWSTR raw_uri = nullptr;
                        if (FAILED(request->get_Uri(&raw_uri))) return S_OK;
                        const std::string uri = take_text(raw_uri);
                        // Only this origin is filtered here; anything else is not ours to answer.
                        if (!uri.starts_with(self->origin_ + "/")) return S_OK;
                        // Leaves the bare path for the lookup: what follows the origin is first
                        // "/app.js?v=2#top" and then "/app.js". Without a query or fragment the
                        // path stays whole.
                        std::string path = uri.substr(self->origin_.size());
                        path = path.substr(0, path.find_first_of("?#"));
                        // A null asset is an answer too: status 404 with a short text, under the
                        // same content policy and cache rule as a hit.
                        const PackagedAsset* asset = self->config_.find_asset(path);
                        const std::string headers =
                            std::string("Content-Type: ") +
                            (asset != nullptr ? asset->content_type : "text/plain; charset=utf-8") +
                            "\r\nContent-Security-Policy: " + self->config_.content_policy +
                            "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff";
                        const std::string_view body = asset != nullptr ? asset->body : "not found";
                        // The stream takes its own copy of the bytes. SHCreateMemStream returns a
                        // reference that is already counted, hence Attach.
                        ComPtr<IStream> stream;
                        stream.Attach(
                            ::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                                static_cast<UINT>(body.size())));
                        const std::wstring wide_headers = config::wide_from_utf8(headers);
                        ComPtr<ICoreWebView2WebResourceResponse> response;
                        const HRESULT made = self->parts_->environment->CreateWebResourceResponse(
                            stream.Get(), asset != nullptr ? 200 : 404,
                            asset != nullptr ? L"OK" : L"Not Found", wide_headers.c_str(),
                            &response);
                        if (SUCCEEDED(made)) args->put_Response(response.Get());
                        return S_OK;
                    });
        if (const Status added = checked(view->add_WebResourceRequested(on_request.Get(), &token),
                                         "serving the packaged page");
            !added) {
            return added;
        }
    }

    const auto on_message = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                    ICoreWebView2WebMessageReceivedEventArgs*>::
        make(IID_ICoreWebView2WebMessageReceivedEventHandler,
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
                 // With exceptions switched off, bad JSON comes back as a discarded value. Such
                 // messages, and those that are not objects, are dropped without a reply.
                 const auto call = nlohmann::json::parse(message, nullptr, false);
                 if (call.is_discarded() || !call.is_object()) return S_OK;
                 // The id may be any JSON value and is sent back unchanged so that the page can
                 // match the reply to its call; a missing one becomes null.
                 nlohmann::json id = call.contains("id") ? call["id"] : nlohmann::json();
                 // The core gets the original text, not the parsed copy. The callback holds its
                 // own copy of id, so it can outlast this handler, and it looks at the view again
                 // because that may be gone by then.
                 self->core_.handle_message(message, [self, id](std::string envelope) {
                     if (!self->parts_->view) return;
                     nlohmann::json answer = nlohmann::json::object();
                     answer["id"] = id;
                     // The envelope goes in as a JSON string, so a call with id 7 is answered by
                     // an object with "id" 7 and the envelope's text under "reply".
                     answer["reply"] = std::move(envelope);
                     const std::wstring text = config::wide_from_utf8(script_safe_json(answer));
                     self->parts_->view->PostWebMessageAsJson(text.c_str());
                 });
                 return S_OK;
             });
    if (const Status added = checked(view->add_WebMessageReceived(on_message.Get(), &token),
                                     "listening to the page");
        !added) {
        return added;
    }

    // The main view only ever shows the page: anything else in the top level is refused.
    const auto on_navigation = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                       ICoreWebView2NavigationStartingEventArgs*>::
        make(IID_ICoreWebView2NavigationStartingEventHandler,
             [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                 if (args == nullptr) return S_OK;
                 LPWSTR raw_uri = nullptr;
                 if (FAILED(args->get_Uri(&raw_uri))) return S_OK;
                 const std::string uri = take_text(raw_uri);
                 // Blank and data addresses fail this test too. The packaged start address passes
                 // because it ends with the slash.
                 if (!uri.starts_with(self->origin_ + "/")) args->put_Cancel(TRUE);
                 return S_OK;
             });
    view->add_NavigationStarting(on_navigation.Get(), &token);
    const auto on_content = Handler<
        ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
        ICoreWebView2ContentLoadingEventArgs*>::make(IID_ICoreWebView2ContentLoadingEventHandler,
                                                     [self](ICoreWebView2*,
                                                            ICoreWebView2ContentLoadingEventArgs*) {
                                                         // A new document: the old one's
                                                         // subscriptions are gone.
                                                         self->core_.page_replaced();
                                                         return S_OK;
                                                     });
    view->add_ContentLoading(on_content.Get(), &token);
    const auto on_new_window = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                       ICoreWebView2NewWindowRequestedEventArgs*>::
        make(IID_ICoreWebView2NewWindowRequestedEventHandler,
             [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                 // One window only: pop-ups are not opened.
                 if (args != nullptr) args->put_Handled(TRUE);
                 return S_OK;
             });
    view->add_NewWindowRequested(on_new_window.Get(), &token);

    const std::wstring start = config::wide_from_utf8(start_uri_);
    // Success means that the navigation was started, not that the page has loaded.
    return checked(view->Navigate(start.c_str()), "opening the page");
}

// A call before the controller exists has no effect and is not remembered; on_controller() goes by
// the configuration alone.
void WebViewWindow::show() {
    if (gave_up_ || !parts_->controller) return;
    ::ShowWindow(window_, SW_SHOW);
    // The controller has a visibility of its own, apart from the window's.
    parts_->controller->put_IsVisible(TRUE);
}

void WebViewWindow::hide() {
    ::ShowWindow(window_, SW_HIDE);
}

// Brings the window to the front first, then moves the keyboard focus into the page; activating
// the window alone would leave it with the parent.
void WebViewWindow::focus() {
    if (gave_up_ || !parts_->controller) return;
    ::SetForegroundWindow(window_);
    parts_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// Takes the page area at 96 dpi, like the configuration. SWP_NOMOVE makes the two zeros for the
// position count for nothing, and the WM_SIZE that follows a change refits the view.
void WebViewWindow::set_size(int width, int height) {
    const SIZE size = outer_size(width, height);
    ::SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
}

// Goes by the address of the view's top-level document. False before the view exists or when the
// address cannot be read. With the development server, origin_ is that server's, so its page
// counts as well.
bool WebViewWindow::showing_packaged_page() const {
    if (!parts_->view) return false;
    LPWSTR raw = nullptr;
    if (FAILED(parts_->view->get_Source(&raw))) return false;
    return take_text(raw).starts_with(origin_ + "/");
}

// Events that come while there is no view are dropped, not queued. No handler is passed, so the
// script's result is not looked at.
void WebViewWindow::deliver_event(std::string_view event, std::string_view payload) {
    if (!parts_->view) return;
    const std::wstring script = config::wide_from_utf8(event_delivery_script(event, payload));
    parts_->view->ExecuteScript(script.c_str(), nullptr);
}

LRESULT CALLBACK WebViewWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<WebViewWindow*>(create->lpCreateParams);
        // Set here and not from the result of CreateWindowExW, because handle_message() uses
        // window_ for messages that arrive before that call returns.
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WebViewWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // True for messages sent before WM_NCCREATE, such as the first WM_GETMINMAXINFO, and for those
    // sent after the destructor has cleared the link.
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    try {
        return self->handle_message(message, wparam, lparam);
    } catch (...) {
        return 0;  // nothing may unwind through the system's frames
    }
}

// Cases that return have dealt with the message fully; those that break still go through the
// system's default handling.
LRESULT WebViewWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            // Closing only hides: the program lives on in the tray until "Quitter".
            hide();
            return 0;
        case WM_ERASEBKGND: {
            RECT rect{};
            ::GetClientRect(window_, &rect);
            ::FillRect(reinterpret_cast<HDC>(wparam), &rect, background_);
            // Nonzero tells the system that the background is already painted.
            return 1;
        }
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            // Worked out anew for each message, so that the minimum keeps to the page area and not
            // to the outer frame.
            const SIZE least = outer_size(config_.window.min_width, config_.window.min_height);
            limits->ptMinTrackSize = {least.cx, least.cy};
            return 0;
        }
        case WM_SIZE:
            // The system can send this during creation, before there is a controller;
            // set_up_view() makes up for it.
            if (parts_->controller) {
                RECT bounds{};
                ::GetClientRect(window_, &bounds);
                parts_->controller->put_Bounds(bounds);
            }
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            // The web view cannot see its parent move, and it needs the new position for what it
            // places by screen coordinates.
            if (parts_->controller) parts_->controller->NotifyParentWindowPositionChanged();
            break;
        default:
            break;
    }
    return ::DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace zorvex::shell::win32
