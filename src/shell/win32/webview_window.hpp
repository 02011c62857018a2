#pragma once
// The window "main" on the system's web view (WebView2). The packaged page is served from memory
// on a private https origin, each answer with the page's content policy; the page's calls arrive
// through window.chrome.webview.postMessage and are taken only from the top-level document of that
// origin; events go back with ExecuteScript. Closing hides the window. UI thread only.

#include <memory>
#include <string>

#include "webview2_compat.hpp"
#include "zorvex/config/result.hpp"
#include "zorvex/shell/desktop_backend.hpp"

namespace zorvex::shell::win32 {

// The private origin the packaged page is served on. The reserved .invalid name never resolves,
// so nothing outside the program could ever answer for it.
inline constexpr std::string_view kWebViewOrigin = "https://app.zorvex.invalid";
inline constexpr wchar_t kMainWindowClass[] = L"ZorvexClientMain";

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

class WebViewWindow final : public PageView {
  public:
    // Creates the window (hidden) and asks for the environment; the window shows itself with the
    // page once the controller exists. A failure to ask is returned; a failure reported later
    // goes to `failed`, once, and the window stays hidden.
    static Result<std::unique_ptr<WebViewWindow>> open(const AppConfig& config, ShellCore& core,
                                                       const ShellOptions& options,
                                                       CreateEnvironment create,
                                                       const std::wstring& user_data_folder,
                                                       PageViewFailed failed);
    ~WebViewWindow() override;
    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;

    void show() override;
    void hide() override;
    void focus() override;
    void set_size(int width, int height) override;
    bool showing_packaged_page() const override;
    void deliver_event(std::string_view event, std::string_view payload) override;

    HWND handle() const { return window_; }

    class Parts;  // the web view's objects; defined in the source file

  private:
    WebViewWindow(const AppConfig& config, ShellCore& core, const ShellOptions& options,
                  PageViewFailed failed);
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
    Status set_up_view();
    void give_up(const std::string& why);
    SIZE outer_size(int inner_width, int inner_height) const;

    const AppConfig& config_;
    ShellCore& core_;
    std::string origin_;     // the page's origin
    std::string start_uri_;  // where the view goes first
    bool serve_packaged_;    // false with --dev: the development server serves the page
    PageViewFailed failed_;
    HWND window_ = nullptr;
    HBRUSH background_ = nullptr;
    HICON icon_ = nullptr;
    HICON small_icon_ = nullptr;
    std::unique_ptr<Parts> parts_;
    bool gave_up_ = false;
};

}  // namespace zorvex::shell::win32
