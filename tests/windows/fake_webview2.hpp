#pragma once
// A stand-in for the WebView2 runtime, written from the SDK's own interfaces: an environment, a
// controller, a web view with its settings, and the event arguments the runtime hands to the
// program. It keeps to what the SDK's documentation promises: completions arrive later, on the
// thread that asked (the test calls complete_*), strings handed out are CoTaskMemAlloc'd, and a
// web resource response is made by the environment. What it cannot show is the real runtime's
// rendering, its script engine and its process model.

#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "webview2_compat.hpp"

namespace zorvex::shell::win32::testing {

using Microsoft::WRL::ComPtr;

inline HRESULT co_text(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (*out == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

// Reference counting and QueryInterface for the interfaces a fake implements.
template <typename Interface>
class FakeCom : public Interface {
  public:
    explicit FakeCom(std::initializer_list<IID> iids) : iids_(iids) {}
    virtual ~FakeCom() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const IID& iid : iids_) known = known || IsEqualIID(riid, iid);
        if (!known) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  private:
    std::vector<IID> iids_;
    ULONG references_ = 1;
};

template <typename T>
ComPtr<T> make_fake() {
    ComPtr<T> made;
    made.Attach(new T());
    return made;
}

// What the program did to the runtime, and the runtime's side of each step.
struct FakeRuntime {
    // The runtime's answers.
    HRESULT create_result = S_OK;       // of CreateCoreWebView2EnvironmentWithOptions itself
    HRESULT environment_result = S_OK;  // handed to the environment's completion
    HRESULT controller_result = S_OK;   // handed to the controller's completion

    // What the program asked for.
    std::wstring user_data_folder;
    HWND controller_parent = nullptr;
    std::wstring navigated;
    std::vector<std::wstring> scripts;
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
    std::vector<std::wstring> executed;
    std::vector<std::wstring> posted;
    BOOL zoom_control = TRUE;
    BOOL web_messages = TRUE;
    BOOL visible = FALSE;
    int focus_moves = 0;
    COREWEBVIEW2_COLOR background{255, 255, 255, 255};
    RECT bounds{};
    bool closed = false;
    std::wstring source;  // the top-level document's address

    // The last response the program made.
    int response_status = 0;
    std::wstring response_reason;
    std::wstring response_headers;
    std::string response_body;

    // The handlers the program registered.
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> environment_handler;
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controller_handler;
    ComPtr<ICoreWebView2WebResourceRequestedEventHandler> on_request;
    ComPtr<ICoreWebView2WebMessageReceivedEventHandler> on_message;
    ComPtr<ICoreWebView2NavigationStartingEventHandler> on_navigation;

    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    ComPtr<ICoreWebView2Settings> settings;

    HRESULT create_controller(HWND parent,
                              ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
        controller_parent = parent;
        controller_handler = handler;
        return S_OK;
    }
    HRESULT create_response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response);

    // The runtime's completions, as its message loop would deliver them.
    void complete_environment() {
        auto handler = std::move(environment_handler);
        handler->Invoke(environment_result,
                        SUCCEEDED(environment_result) ? environment.Get() : nullptr);
    }
    void complete_controller() {
        auto handler = std::move(controller_handler);
        handler->Invoke(controller_result,
                        SUCCEEDED(controller_result) ? controller.Get() : nullptr);
    }
    // A request for an address of the filtered origin; true when the program answered it.
    bool request(const std::wstring& uri);
    // A web message from the document at `from`.
    void message(const std::wstring& from, const std::wstring& text);
    // A top-level navigation; true when the program let it go on.
    bool navigate(const std::wstring& uri);
};

FakeRuntime& fake_runtime();
// Makes a fresh runtime's objects; every test starts with one.
void reset_fake_runtime();

// Stands in for the loader's CreateCoreWebView2EnvironmentWithOptions.
HRESULT STDAPICALLTYPE fake_create_environment(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class FakeEnvironment final : public FakeCom<ICoreWebView2Environment> {
  public:
    FakeEnvironment() : FakeCom({IID_ICoreWebView2Environment}) {}
    // ICoreWebView2Environment
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        return fake_runtime().create_controller(parentWindow, handler);
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
        ICoreWebView2WebResourceResponse** response) override {
        return fake_runtime().create_response(content, statusCode, reasonPhrase, headers, response);
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler,
        EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
};

class FakeController final : public FakeCom<ICoreWebView2Controller2> {
  public:
    FakeController() : FakeCom({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}) {}
    // ICoreWebView2Controller
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) override {
        *isVisible = fake_runtime().visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) override {
        fake_runtime().visible = isVisible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        *bounds = fake_runtime().bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        fake_runtime().bounds = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* eventHandler,
                          EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        if (reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC) ++fake_runtime().focus_moves;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* eventHandler,
                           EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                           EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                            EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler,
                              EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged(void) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(void) override {
        fake_runtime().closed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override {
        return fake_runtime().view.CopyTo(coreWebView2);
    }
    // ICoreWebView2Controller2
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override {
        *value = fake_runtime().background;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
        fake_runtime().background = value;
        return S_OK;
    }
};

class FakeSettings final : public FakeCom<ICoreWebView2Settings> {
  public:
    FakeSettings() : FakeCom({IID_ICoreWebView2Settings}) {}
    // ICoreWebView2Settings
    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* isScriptEnabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL isScriptEnabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* isWebMessageEnabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL isWebMessageEnabled) override {
        fake_runtime().web_messages = isWebMessageEnabled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_AreDefaultScriptDialogsEnabled(BOOL* areDefaultScriptDialogsEnabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    put_AreDefaultScriptDialogsEnabled(BOOL areDefaultScriptDialogsEnabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* isStatusBarEnabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* areDevToolsEnabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) override {
        *enabled = fake_runtime().zoom_control;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override {
        fake_runtime().zoom_control = enabled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) override {
        return E_NOTIMPL;
    }
};

class FakeWebView final : public FakeCom<ICoreWebView2> {
  public:
    FakeWebView() : FakeCom({IID_ICoreWebView2}) {}
    // ICoreWebView2
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        return fake_runtime().settings.CopyTo(settings);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        return co_text(fake_runtime().source, uri);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        fake_runtime().navigated = uri;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                           EventRegistrationToken* token) override {
        fake_runtime().on_navigation = eventHandler;
        *token = {3};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* eventHandler,
                       EventRegistrationToken* token) override {
        *token = {4};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_SourceChanged(ICoreWebView2SourceChangedEventHandler* eventHandler,
                      EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* eventHandler,
                       EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                            EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                                EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationStarting(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                                 EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationCompleted(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* eventHandler,
                            EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* eventHandler,
                            EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                      EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        fake_runtime().scripts.emplace_back(javaScript);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(
        LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        fake_runtime().executed.emplace_back(javaScript);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream* imageStream,
                   ICoreWebView2CapturePreviewCompletedHandler* handler) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reload(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) override {
        fake_runtime().posted.emplace_back(webMessageAsJson);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override {
        fake_runtime().posted.emplace_back(webMessageAsString);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        fake_runtime().on_message = handler;
        *token = {2};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
        LPCWSTR methodName, LPCWSTR parametersAsJson,
        ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* canGoForward) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoBack(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
        LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stop(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
                           EventRegistrationToken* token) override {
        *token = {5};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* eventHandler,
                             EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler* eventHandler,
        EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    get_ContainsFullScreenElement(BOOL* containsFullScreenElement) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* eventHandler,
                             EventRegistrationToken* token) override {
        fake_runtime().on_request = eventHandler;
        *token = {1};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override {
        fake_runtime().filters.emplace_back(uri, resourceContext);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* eventHandler,
                             EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
};

class FakeMessageArgs final : public FakeCom<ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    FakeMessageArgs() : FakeCom({IID_ICoreWebView2WebMessageReceivedEventArgs}) {}
    std::wstring source_;
    std::wstring message_;
    // ICoreWebView2WebMessageReceivedEventArgs
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return co_text(source_, value); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        return co_text(message_, value);
    }
};

class FakeRequest final : public FakeCom<ICoreWebView2WebResourceRequest> {
  public:
    FakeRequest() : FakeCom({IID_ICoreWebView2WebResourceRequest}) {}
    std::wstring uri_;
    // ICoreWebView2WebResourceRequest
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_text(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        return co_text(L"GET", method);
    }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
        return E_NOTIMPL;
    }
};

class FakeRequestArgs final : public FakeCom<ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    FakeRequestArgs() : FakeCom({IID_ICoreWebView2WebResourceRequestedEventArgs}) {}
    Microsoft::WRL::ComPtr<ICoreWebView2WebResourceRequest> request_;
    Microsoft::WRL::ComPtr<ICoreWebView2WebResourceResponse> response_;
    // ICoreWebView2WebResourceRequestedEventArgs
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        return request_.CopyTo(request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        return response_.CopyTo(response);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        response_ = response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
};

class FakeResponse final : public FakeCom<ICoreWebView2WebResourceResponse> {
  public:
    FakeResponse() : FakeCom({IID_ICoreWebView2WebResourceResponse}) {}
    int status_ = 0;
    // ICoreWebView2WebResourceResponse
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* statusCode) override {
        *statusCode = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int statusCode) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reasonPhrase) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reasonPhrase) override { return E_NOTIMPL; }
};

class FakeNavigationArgs final : public FakeCom<ICoreWebView2NavigationStartingEventArgs> {
  public:
    FakeNavigationArgs() : FakeCom({IID_ICoreWebView2NavigationStartingEventArgs}) {}
    std::wstring uri_;
    BOOL cancel_ = FALSE;
    // ICoreWebView2NavigationStartingEventArgs
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_text(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) override {
        *isUserInitiated = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* isRedirected) override {
        *isRedirected = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_RequestHeaders(ICoreWebView2HttpRequestHeaders** requestHeaders) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = cancel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) override { return E_NOTIMPL; }
};
#pragma GCC diagnostic pop

inline HRESULT FakeRuntime::create_response(IStream* content, int status, LPCWSTR reason,
                                            LPCWSTR headers,
                                            ICoreWebView2WebResourceResponse** response) {
    response_status = status;
    response_reason = reason != nullptr ? reason : L"";
    response_headers = headers != nullptr ? headers : L"";
    response_body.clear();
    if (content != nullptr) {
        char buffer[4096];
        ULONG got = 0;
        while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) {
            response_body.append(buffer, got);
        }
    }
    auto made = make_fake<FakeResponse>();
    made->status_ = status;
    *response = made.Detach();
    return S_OK;
}

inline bool FakeRuntime::request(const std::wstring& uri) {
    auto request = make_fake<FakeRequest>();
    request->uri_ = uri;
    auto args = make_fake<FakeRequestArgs>();
    args->request_ = request;
    on_request->Invoke(view.Get(), args.Get());
    return args->response_ != nullptr;
}

inline void FakeRuntime::message(const std::wstring& from, const std::wstring& text) {
    auto args = make_fake<FakeMessageArgs>();
    args->source_ = from;
    args->message_ = text;
    on_message->Invoke(view.Get(), args.Get());
}

inline bool FakeRuntime::navigate(const std::wstring& uri) {
    auto args = make_fake<FakeNavigationArgs>();
    args->uri_ = uri;
    on_navigation->Invoke(view.Get(), args.Get());
    return args->cancel_ == FALSE;
}

inline FakeRuntime& fake_runtime() {
    static FakeRuntime runtime;
    return runtime;
}

inline void reset_fake_runtime() {
    FakeRuntime& runtime = fake_runtime();
    runtime = FakeRuntime{};
    runtime.environment = make_fake<FakeEnvironment>();
    runtime.controller = make_fake<FakeController>();
    runtime.view = make_fake<FakeWebView>();
    runtime.settings = make_fake<FakeSettings>();
}

inline HRESULT STDAPICALLTYPE
fake_create_environment(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    FakeRuntime& runtime = fake_runtime();
    runtime.user_data_folder = user_data_folder != nullptr ? user_data_folder : L"";
    if (FAILED(runtime.create_result)) return runtime.create_result;
    runtime.environment_handler = handler;
    return S_OK;
}

}  // namespace zorvex::shell::win32::testing
