// The WebView2 window's event handlers, one named member each, and the one helper that registers
// them on the web view. Each runs only while the window exists (see guarded).

#include <shlwapi.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "webview2_internal.hpp"
#include "webview2_page_view.hpp"
#include "zorvex/platform/wide_text.hpp"
#include "zorvex/shell/event_script.hpp"
#include "zorvex/shell/identity.hpp"

namespace zorvex::shell::win32 {

// Registers `handler` with `add`, one of the web view's add_… methods, unless an earlier
// registration failed: `done` keeps the first failure, naming `what` was being set up.
template <typename Source, typename Interface, typename Args>
void WebView2PageView::listen(Status& done, Source* source,
                              HRESULT (Source::*add)(Interface*, EventRegistrationToken*),
                              const IID& iid, HRESULT (WebView2PageView::*handler)(Args*),
                              const char* what) {
    if (!done) return;
    const auto registered = guarded<Interface, ICoreWebView2*, Args*>(
        iid, life_,
        [self = this, handler](ICoreWebView2*, Args* args) { return (self->*handler)(args); });
    EventRegistrationToken token{};
    done = checked((source->*add)(registered.Get(), &token), what);
}

Status WebView2PageView::add_handlers(ICoreWebView2* view) {
    Status done = success();
    if (serve_packaged_) {
        const std::wstring filter = platform::wide_from_utf8(origin_ + "/*");
        done = checked(view->AddWebResourceRequestedFilter(filter.c_str(),
                                                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                       "filtering the packaged origin's requests");
        listen(done, view, &ICoreWebView2::add_WebResourceRequested,
               IID_ICoreWebView2WebResourceRequestedEventHandler,
               &WebView2PageView::on_resource_requested, "serving the packaged page");
    }
    listen(done, view, &ICoreWebView2::add_WebMessageReceived,
           IID_ICoreWebView2WebMessageReceivedEventHandler, &WebView2PageView::on_page_message,
           "listening to the page");
    listen(done, view, &ICoreWebView2::add_NavigationStarting,
           IID_ICoreWebView2NavigationStartingEventHandler, &WebView2PageView::on_navigation,
           "guarding the page's navigation");
    listen(done, view, &ICoreWebView2::add_FrameNavigationStarting,
           IID_ICoreWebView2NavigationStartingEventHandler, &WebView2PageView::on_frame_navigation,
           "guarding the site frame's navigation");
    listen(done, view, &ICoreWebView2::add_ContentLoading,
           IID_ICoreWebView2ContentLoadingEventHandler, &WebView2PageView::on_content_loading,
           "following the page's loads");
    listen(done, view, &ICoreWebView2::add_NewWindowRequested,
           IID_ICoreWebView2NewWindowRequestedEventHandler, &WebView2PageView::on_new_window,
           "handling new windows");
    listen(done, view, &ICoreWebView2::add_ProcessFailed,
           IID_ICoreWebView2ProcessFailedEventHandler, &WebView2PageView::on_process_failed_event,
           "watching the runtime's processes");
    listen(done, view, &ICoreWebView2::add_PermissionRequested,
           IID_ICoreWebView2PermissionRequestedEventHandler,
           &WebView2PageView::on_permission_requested, "refusing permissions");
    // Downloads are refused, without the runtime's download bubble.
    if (auto downloads = newer<ICoreWebView2_4>(parts_->view, IID_ICoreWebView2_4)) {
        listen(done, downloads.Get(), &ICoreWebView2_4::add_DownloadStarting,
               IID_ICoreWebView2DownloadStartingEventHandler,
               &WebView2PageView::on_download_starting, "refusing downloads");
    }
    return done;
}

// The packaged page, served from memory with its content policy. Only this origin is filtered
// here; anything else is not ours to answer.
HRESULT WebView2PageView::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (args == nullptr || FAILED(args->get_Request(&request))) return S_OK;
    LPWSTR raw_uri = nullptr;
    if (FAILED(request->get_Uri(&raw_uri))) return S_OK;
    const std::string uri = take_text(raw_uri);
    if (!uri.starts_with(origin_ + "/")) return S_OK;
    if (!parts_->environment) return S_OK;
    std::string path = uri.substr(origin_.size());
    path = path.substr(0, path.find_first_of("?#"));
    const PackagedAsset* asset = config_.find_asset(path);
    const std::string headers =
        std::string("Content-Type: ") +
        (asset != nullptr ? asset->content_type : "text/plain; charset=utf-8") +
        "\r\nContent-Security-Policy: " + config_.content_policy +
        "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff";
    const std::string_view body = asset != nullptr ? asset->body : "not found";
    ComPtr<IStream> stream;
    stream.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                      static_cast<UINT>(body.size())));
    const std::wstring wide_headers = platform::wide_from_utf8(headers);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const HRESULT made = parts_->environment->CreateWebResourceResponse(
        stream.Get(), asset != nullptr ? 200 : 404, asset != nullptr ? L"OK" : L"Not Found",
        wide_headers.c_str(), &response);
    if (SUCCEEDED(made)) args->put_Response(response.Get());
    return S_OK;
}

// A call from the page. Only the packaged page's top-level document is heard: this event
// carries no frame's messages, and the sender's address must be of the origin.
HRESULT WebView2PageView::on_page_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (args == nullptr) return S_OK;
    LPWSTR raw_source = nullptr;
    if (FAILED(args->get_Source(&raw_source))) return S_OK;
    const std::string source = take_text(raw_source);
    if (!source.starts_with(origin_ + "/")) return S_OK;
    LPWSTR raw_message = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw_message))) return S_OK;
    const std::string message = take_text(raw_message);
    const auto call = nlohmann::json::parse(message, nullptr, false);
    if (call.is_discarded() || !call.is_object()) return S_OK;
    nlohmann::json id = call.contains("id") ? call["id"] : nlohmann::json();
    // The answer may come after the window or its view has gone.
    std::weak_ptr<Life> life = life_;
    ComPtr<ICoreWebView2> asked_of = parts_->view;
    core_.handle_message(message, [life, asked_of, id](CallOutcome outcome) {
        const auto alive = life.lock();
        if (!alive || alive->window->parts_->view != asked_of) return;
        nlohmann::json answer = nlohmann::json::object();
        answer["id"] = id;
        answer["reply"] = outcome.envelope();
        const std::wstring text = platform::wide_from_utf8(script_safe_json(answer));
        asked_of->PostWebMessageAsJson(text.c_str());
    });
    return S_OK;
}

// The main view only ever shows the page: anything else in the top level is refused.
HRESULT WebView2PageView::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    if (args == nullptr) return S_OK;
    LPWSTR raw_uri = nullptr;
    if (FAILED(args->get_Uri(&raw_uri))) return S_OK;
    const std::string uri = take_text(raw_uri);
    if (!uri.starts_with(origin_ + "/")) args->put_Cancel(TRUE);
    return S_OK;
}

// The site's frame shows the site. A link the user follows there to another site opens in the
// user's browser instead of a blocked page; the site's own embeds load as they are.
HRESULT WebView2PageView::on_frame_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    if (args == nullptr) return S_OK;
    LPWSTR raw_uri = nullptr;
    if (FAILED(args->get_Uri(&raw_uri))) return S_OK;
    const std::string uri = take_text(raw_uri);
    if (origin_of(uri) == website_origin_ || uri.starts_with("about:")) return S_OK;
    if (uri.starts_with(origin_ + "/") || uri == origin_) {
        args->put_Cancel(TRUE);  // the packaged page never runs inside a frame
        return S_OK;
    }
    BOOL user = FALSE;
    if (FAILED(args->get_IsUserInitiated(&user)) || user == FALSE) return S_OK;
    args->put_Cancel(TRUE);
    if (is_web_address(uri)) core_.open_url(uri);
    return S_OK;
}

// A new document: the old one's subscriptions are gone.
HRESULT WebView2PageView::on_content_loading(ICoreWebView2ContentLoadingEventArgs*) {
    core_.page_replaced();
    return S_OK;
}

// One window only, and never one of the runtime's own: a link the user opens in a new window
// goes to the user's browser, anything else is dropped.
HRESULT WebView2PageView::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (args == nullptr) return S_OK;
    args->put_Handled(TRUE);
    BOOL user = FALSE;
    LPWSTR raw_uri = nullptr;
    if (FAILED(args->get_IsUserInitiated(&user)) || user == FALSE) return S_OK;
    if (FAILED(args->get_Uri(&raw_uri))) return S_OK;
    const std::string uri = take_text(raw_uri);
    if (is_web_address(uri)) core_.open_url(uri);
    return S_OK;
}

HRESULT WebView2PageView::on_process_failed_event(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    on_process_failed(kind);
    return S_OK;
}

// The camera, the microphone, the location, notifications: nothing here needs them, and the
// runtime would ask the user on the site's behalf.
HRESULT WebView2PageView::on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    if (args != nullptr) args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
    return S_OK;
}

HRESULT WebView2PageView::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    if (args == nullptr) return S_OK;
    args->put_Cancel(TRUE);
    args->put_Handled(TRUE);
    return S_OK;
}

}  // namespace zorvex::shell::win32
