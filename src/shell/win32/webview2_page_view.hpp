#pragma once
// The window "main" on the system's web view (WebView2). The packaged page is served from memory
// on a private https origin, each answer with the page's content policy; the page's calls arrive
// through window.chrome.webview.postMessage and are taken only from the top-level document of that
// origin; events go back with ExecuteScript. Closing hides the window. The view is made again when
// the runtime's browser process ends; the page goes to the browser when the runtime refuses, does
// not answer in time, or fails twice within a minute. UI thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "webview2_compat.hpp"
#include "zorvex/platform/result.hpp"
#include "zorvex/shell/desktop_backend.hpp"

namespace zorvex::shell::win32 {

// The private origin the packaged page is served on. The reserved .invalid name never resolves,
// so nothing outside the program could ever answer for it.
inline constexpr std::string_view kWebViewOrigin = "https://app.zorvex.invalid";
inline constexpr wchar_t kMainWindowClass[] = L"ZorvexClientMain";
// Read by the runtime when its environment and controller are made: the colour it paints before
// the page's first frame.
inline constexpr wchar_t kBackgroundVariable[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";
// The timer that bounds how long the runtime may take to give the window its view.
inline constexpr UINT_PTR kStartTimer = 1;
inline constexpr std::chrono::seconds kStartPatience{30};
// A browser process that ends again within this time is not given a third view.
inline constexpr std::chrono::seconds kRecoveryWindow{60};

// The loader's entry point (WebView2Loader.dll), or a stand-in for it.
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// "0x80070002": how an HRESULT is written in every message.
std::string hresult_text(HRESULT code);

// WebView2Loader.dll from the program's own folder, by its full path, never from the search
// path. Fails with a sentence naming the file and the HRESULT.
Result<CreateEnvironment> load_webview2_loader();

// The web view's user-data folder: %LOCALAPPDATA%\zorvex-client\WebView2.
Result<std::wstring> webview_user_data_folder();

// "FF1A2B3C" for "#1a2b3c": the runtime's form of an opaque colour.
std::wstring runtime_colour(std::string_view hex);

class WebView2PageView final : public PageView {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Creates the window (hidden) and asks for the environment; the window shows itself with the
    // page once the controller exists. A failure to ask is returned; a failure reported later
    // goes to `failed`, once, and the window stays hidden. `now` is the clock that times the
    // browser process's failures (the steady clock when empty).
    static Result<std::unique_ptr<WebView2PageView>> open(const AppConfig& config, ShellCore& core,
                                                          const ShellOptions& options,
                                                          CreateEnvironment create,
                                                          const std::wstring& user_data_folder,
                                                          PageViewFailed failed, Clock now = {});
    ~WebView2PageView() override;
    WebView2PageView(const WebView2PageView&) = delete;
    WebView2PageView& operator=(const WebView2PageView&) = delete;

    void show() override;
    void hide() override;
    void focus() override;
    void set_size(int width, int height) override;
    bool showing_packaged_page() const override;
    void deliver_event(std::string_view event, std::string_view payload) override;

    HWND handle() const { return window_; }

    class Parts;  // the web view's objects; defined in the source file

  private:
    struct Life {
        WebView2PageView* window;
    };

    WebView2PageView(const AppConfig& config, ShellCore& core, const ShellOptions& options,
                     CreateEnvironment create, std::wstring user_data_folder, PageViewFailed failed,
                     Clock now);
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    Status ask_for_view();
    void stop_waiting();
    HRESULT on_environment(int attempt, HRESULT result, ICoreWebView2Environment* environment);
    HRESULT on_controller(int attempt, HRESULT result, ICoreWebView2Controller* controller);
    void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    Status set_up_view();
    // The web view's events (webview2_handlers.cpp): each a named handler, registered by
    // add_handlers through listen.
    Status add_handlers(ICoreWebView2* view);
    template <typename Source, typename Interface, typename Args>
    void listen(Status& done, Source* source,
                HRESULT (Source::*add)(Interface*, EventRegistrationToken*), const IID& iid,
                HRESULT (WebView2PageView::*handler)(Args*), const char* what);
    HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_page_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_frame_navigation(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_process_failed_event(ICoreWebView2ProcessFailedEventArgs* args);
    HRESULT on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args);
    HRESULT on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
    Status apply_settings(ICoreWebView2* view);
    void drop_view();
    void give_up(const std::string& why);
    void fit_to_monitor();
    SIZE outer_size(int inner_width, int inner_height) const;
    void sync_visibility();

    const AppConfig& config_;
    ShellCore& core_;
    std::string origin_;          // the page's origin
    std::string start_uri_;       // where the view goes first
    std::string website_origin_;  // what the site's frame may show
    bool serve_packaged_;         // false with --dev: the development server serves the page
    bool developer_;              // --dev: DevTools and the context menus stay
    CreateEnvironment create_;
    std::wstring user_data_folder_;
    PageViewFailed failed_;
    Clock now_;
    HWND window_ = nullptr;
    HBRUSH background_ = nullptr;
    HICON icon_ = nullptr;
    HICON small_icon_ = nullptr;
    std::unique_ptr<Parts> parts_;
    // Handlers reach the window through this; it goes first when the window does, so an answer
    // that comes later finds nobody.
    std::shared_ptr<Life> life_;
    int attempt_ = 0;       // the creation under way; answers to older ones are dropped
    bool waiting_ = false;  // a creation is under way, bounded by kStartTimer
    bool retried_ = false;  // a refused controller was asked for again from a new environment
    bool wanted_visible_ = true;
    bool focus_wanted_ = true;
    bool start_maximized_ = false;
    bool shown_once_ = false;
    std::optional<std::chrono::steady_clock::time_point> browser_ended_;
    bool gave_up_ = false;
};

}  // namespace zorvex::shell::win32
