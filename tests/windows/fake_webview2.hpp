/*
 * Plays the runtime's side of WebView2 for tests. One FakeRuntime, reached through fake_runtime(),
 * holds the answers a test configures, a record of what the program did and the program's event
 * handlers, while the Fake COM objects are thin fronts that read and write it. Creation
 * completions and process failures are queued by post() and delivered by a hidden window's
 * messages when the test calls pump() or step(); events such as navigate() or request() invoke the
 * handlers directly. A test calls reset_fake_runtime(), lets the program create an environment and
 * then a controller with pumping after each, and then raises events and reads the fields.
 */
#pragma once
// A stand-in for the WebView2 runtime, written from the SDK's interfaces and what its reference
// documentation (WebView2.idl) promises, not from the program's code:
// - completions of CreateCoreWebView2EnvironmentWithOptions and CreateCoreWebView2Controller
//   come later, through the thread's message loop (the test runs it with pump()); a controller
//   whose parent window is destroyed first completes with E_ABORT; a runtime can also take a
//   request and never answer;
// - WebMessageReceived carries the top-level document's messages only, with that document's
//   address as its source; a frame's messages go to that frame's own interface, which the window
//   never subscribes to, so they reach nobody;
// - WebResourceRequested fires only for addresses a filter matches, '*' and '?' as wildcards;
// - every setting of ICoreWebView2Settings to ICoreWebView2Settings6 is recorded by name, with
//   the runtime's defaults, and an older runtime (settings_version, view_version) simply lacks
//   the newer interfaces;
// - ProcessFailed of the browser process closes the controller and the view for good (calls on
//   them fail with ERROR_INVALID_STATE and are counted); a renderer's leaves the view usable;
// - NewWindowRequested not handled, and without a new window given, opens a window of the
//   runtime's own (recorded in runtime_windows);
// - strings handed out are CoTaskMemAlloc'd, and a web resource response is made by the
//   environment.
// What it cannot show is the real runtime's rendering and scaling, its script engine, its
// process model and timing, and the DPI it draws at (only the bounds the window gives it).

#include <windows.h>

#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview2_compat.hpp"

namespace zorvex::shell::win32::testing {

using Microsoft::WRL::ComPtr;

// Gives the caller a string it owns, as COM getters do, so the caller frees it with CoTaskMemFree.
// The terminating null is counted and copied too: "GET" is four wide characters, 8 bytes on
// Windows.
inline HRESULT co_text(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    // A failed allocation leaves the caller's pointer null, so it must be tested before the copy
    // below.
    if (*out == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

// The runtime's filter patterns: '*' matches any run of characters, '?' any one.
inline bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
    // Here p walks the pattern and t the text. The variable star remembers where the latest '*'
    // stood, with npos for none yet, and resume remembers the text position up to which that '*'
    // has swallowed.
    std::size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            // The '*' first stands for nothing: p moves past it while t stays. Remembering the
            // latest '*' alone is enough, since whatever an earlier one could swallow, the later
            // one can as well.
            star = p++;
            resume = t;
        } else if (star != std::wstring_view::npos) {
            // On a mismatch the latest '*' swallows one character more and the pattern after it is
            // tried again from there. With "a*c" and "abbc", resume starts at 1; both 'b's fail
            // against 'c', moving t to 2 and then 3, where 'c' matches and both strings end
            // together.
            p = star + 1;
            t = ++resume;
        } else {
            // A mismatch with no '*' behind it cannot be mended by trying again.
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    // The text is used up here, so what is left of the pattern decides: trailing '*'s were skipped
    // above because they may match nothing, while a remaining literal or '?' means no match.
    return p == pattern.size();
}

// Reference counting and QueryInterface for the interfaces a fake implements; `iids` are those
// this object answers for (an older runtime's object answers for fewer).
template <typename Interface>
class FakeCom : public Interface {
  public:
    // The list decides what QueryInterface admits to, not what the class implements. A FakeWebView
    // made for version 2 still has the methods of ICoreWebView2_4, but a program that asks for
    // that interface is refused.
    explicit FakeCom(std::vector<IID> iids) : iids_(std::move(iids)) {}
    // Has to be virtual: Release() deletes through this base class, and the derived fakes own
    // strings and ComPtr members that must be destroyed with them.
    virtual ~FakeCom() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        // IUnknown is answered whatever the list holds, as COM requires of each object.
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const IID& iid : iids_) known = known || IsEqualIID(riid, iid);
        if (!known) {
            *object = nullptr;
            // COM asks for a null result together with a refusal, so a caller that looks only at
            // the pointer does not pick up an old value.
            return E_NOINTERFACE;
        }
        *object = static_cast<Interface*>(this);
        // The pointer handed out is a reference of its own, which the caller must release.
        AddRef();
        return S_OK;
    }
    // A plain counter without interlocked operations, so an object has to stay on one thread, the
    // one that runs the message loop.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because after the delete the member no longer exists, and the
        // return value still needs it.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  private:
    std::vector<IID> iids_;
    // An object starts with one reference, which belongs to whoever called new; make_fake() passes
    // it on to a ComPtr.
    ULONG references_ = 1;
};

// Creates a fake and returns the sole owner of it. The typed ComPtr lets the runtime fill in
// fields such as uri_ before the object goes to the program as a plain interface.
template <typename T, typename... Args>
ComPtr<T> make_fake(Args&&... args) {
    ComPtr<T> made;
    // Attach takes over the reference the object was born with. Assigning the raw pointer would
    // add a second one that nobody releases, and the object would leak.
    made.Attach(new T(std::forward<Args>(args)...));
    return made;
}

// Tells the loop window that an answer waits in FakeRuntime::pending. The message carries no data
// of its own; the queue holds the work.
inline constexpr UINT kFakeTaskMessage = WM_APP + 9;
// What a closed controller or view returns from the methods that go through Closable::use().
inline constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// How a new window request ended. Both flags stay false when the program supplied a view through
// put_NewWindow without marking the request handled: the runtime then has a window to use and
// opens none itself.
struct NewWindowOutcome {
    bool handled = false;
    bool runtime_window = false;  // the runtime opened a window of its own
};

// How a download ended, as the program's handler left it. The last two flags mean something only
// when delivered is true; without a handler call they keep their defaults.
struct DownloadOutcome {
    bool delivered = false;  // false: this runtime has no DownloadStarting
    bool cancelled = false;
    bool handled = false;  // no download bubble
};

// The runtime's state, what the program did to it, and the runtime's side of each step.
struct FakeRuntime {
    // The runtime's answers.
    HRESULT create_result = S_OK;            // of CreateCoreWebView2EnvironmentWithOptions itself
    // Read when the environment is requested, not when the answer is delivered, so a test has to
    // set it before the program's call.
    HRESULT environment_result = S_OK;       // handed to the environment's completion
    std::deque<HRESULT> controller_results;  // one per controller asked for; S_OK once empty
    bool environment_answers = true;         // false: taken, never answered
    bool controller_answers = true;
    // Applied when new_view() makes the objects, so a change takes effect with the next controller
    // and leaves an existing view as it is.
    int settings_version = 6;  // the newest ICoreWebView2SettingsN this runtime has
    int view_version = 4;      // the newest ICoreWebView2_N

    // What the program asked for.
    std::wstring user_data_folder;
    // Counts requests, not successes: a call that fails at once or is never answered is included,
    // and the same holds for controllers below.
    int environments = 0;
    int controllers = 0;
    // WEBVIEW2_DEFAULT_BACKGROUND_COLOR as the runtime found it at each environment and
    // controller request, in order ("-" when unset).
    std::vector<std::wstring> background_variable;
    // The parent given with the latest controller request. The completion checks its own captured
    // copy, so a second request does not disturb the first.
    HWND controller_parent = nullptr;
    // Addresses the program passed to Navigate(). Navigations a test starts with navigate() are
    // not listed; they show in source.
    std::vector<std::wstring> navigations;
    int reloads = 0;
    // Scripts registered to run in each new document. They belong to the view, so new_view()
    // empties the list, as it does filters.
    std::vector<std::wstring> scripts;
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
    // Scripts passed to ExecuteScript(), recorded as text and never run. Unlike scripts above,
    // this list survives a new view.
    std::vector<std::wstring> executed;
    // Messages to the page, JSON and plain strings together in the order they were sent; the list
    // does not tell which call brought one.
    std::vector<std::wstring> posted;
    std::map<std::wstring, BOOL> settings;  // the current view's, by name
    std::vector<BOOL> visibility;           // every IsVisible the program set, in order
    BOOL visible = TRUE;                    // a new controller is visible
    // Counts MoveFocus calls with the programmatic reason; next and previous, used for tabbing,
    // succeed without being counted.
    int focus_moves = 0;
    // Opaque white until the program sets another colour. The value is kept when a new view is
    // made.
    COREWEBVIEW2_COLOR background{255, 255, 255, 255};
    RECT bounds{};
    int closes = 0;            // controllers the program closed
    // Raised by Closable::use(). A test can expect it to stay 0 to show that the program let go of
    // a view once its browser process had ended.
    int used_after_close = 0;  // calls on a controller or view that was closed
    // Set by commit() when a document is shown, and to about:blank by a new view or a renderer's
    // end. Messages from the top-level document carry it as their source.
    std::wstring source;       // the top-level document's address
    std::vector<std::wstring> runtime_windows;
    int frame_messages = 0;  // messages frames posted, which only frame handlers could hear

    // The last response the program made.
    int response_status = 0;
    // This and the other response fields are overwritten by each CreateWebResourceResponse call,
    // whether or not the program then attaches that response to a request.
    std::wstring response_reason;
    std::wstring response_headers;
    std::string response_body;

    // What the runtime holds of the program: completions it has not answered, and the current
    // view's event handlers.
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held_environment;
    // Holding the handler keeps the program's object alive, as a request still in progress would.
    // A test can invoke it by hand to play a very late answer.
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held_controller;
    // One slot for each event the program may subscribe to. new_view() empties them all, so a
    // program that recreates its view has to subscribe again before it hears anything.
    ComPtr<ICoreWebView2WebResourceRequestedEventHandler> on_request;
    ComPtr<ICoreWebView2WebMessageReceivedEventHandler> on_message;
    ComPtr<ICoreWebView2NavigationStartingEventHandler> on_navigation;
    ComPtr<ICoreWebView2NavigationStartingEventHandler> on_frame_navigation;
    ComPtr<ICoreWebView2ContentLoadingEventHandler> on_content;
    ComPtr<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
    ComPtr<ICoreWebView2ProcessFailedEventHandler> on_process_failed;
    ComPtr<ICoreWebView2PermissionRequestedEventHandler> on_permission;
    ComPtr<ICoreWebView2DownloadStartingEventHandler> on_download;

    // The runtime's current objects.
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    // The view passed as sender to the event handlers. It stays set after a browser process
    // failure, marked closed, until new_view() replaces it.
    ComPtr<ICoreWebView2> view;
    ComPtr<ICoreWebView2Settings> settings_object;

    // The runtime's answers waiting in the message loop.
    std::deque<std::function<void()>> pending;

    HRESULT create_environment(PCWSTR folder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
    HRESULT create_controller(HWND parent,
                              ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
    HRESULT create_response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response);
    // Called at the start of both kinds of request, so a test can see whether the variable was in
    // place before the runtime would have read it.
    void record_background_variable();

    // Posts an answer to the message loop, as the runtime does.
    void post(std::function<void()> task);
    // Runs the thread's message loop until nothing is left in it; the runtime's answers arrive
    // here. Returns how many of them ran.
    int pump();
    // Runs the oldest answer alone, to stop between two of the runtime's steps.
    bool step();

    // A request for an address; true when a filter matched and the program answered it.
    bool request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context =
                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    // window.chrome.webview.postMessage from the top-level document (whatever `source` is).
    void post_from_top(const std::wstring& text);
    // The same from a frame showing `frame_uri`: that frame's own event, not the view's.
    void post_from_frame(const std::wstring& frame_uri, const std::wstring& text);
    // A top-level navigation; true when the program let it go on (it then commits).
    bool navigate(const std::wstring& uri, bool user_initiated = false);
    // A frame's navigation; true when the program let it go on.
    bool frame_navigate(const std::wstring& uri, bool user_initiated);
    // Raises NewWindowRequested and reports what became of the request; an address the runtime
    // would open itself is added to runtime_windows too.
    NewWindowOutcome new_window(const std::wstring& uri, bool user_initiated);
    // Returns the state the program's handler left. COREWEBVIEW2_PERMISSION_STATE_DEFAULT means
    // that nobody decided, which with the real runtime can lead to a prompt for the user.
    COREWEBVIEW2_PERMISSION_STATE permission(COREWEBVIEW2_PERMISSION_KIND kind,
                                             const std::wstring& uri);
    DownloadOutcome download(const std::wstring& uri);
    // One of the runtime's processes ends; delivered through the message loop.
    void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    // Makes an address the one the top-level document shows. Both the program's Navigate() and a
    // test's navigate() end here, the latter only if it was not cancelled.
    void commit(const std::wstring& uri);
    // Replaces the controller, view and settings together and clears what belonged to the old
    // view. Runs when a successful controller completion is delivered, not when it is requested.
    void new_view();
};

// The same object for the whole test program. The fakes fetch it at each call and keep no
// reference, so they need no wiring when they are made.
FakeRuntime& fake_runtime();
// Makes a fresh runtime; every test starts with one.
void reset_fake_runtime();

// Stands in for the loader's CreateCoreWebView2EnvironmentWithOptions.
HRESULT STDAPICALLTYPE fake_create_environment(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// An object the browser process's end closes for good.
struct Closable {
    // Set by FakeController::Close() for the controller, and by fail_process() for both controller
    // and view when the browser process ends.
    bool closed = false;
    // The guard that methods call first. On an open object it returns S_OK and changes nothing; on
    // a closed one it counts the call and returns kClosed, and the method returns at once without
    // recording anything.
    HRESULT use() const {
        if (!closed) return S_OK;
        ++fake_runtime().used_after_close;
        return kClosed;
    }
};

// The object the program receives from the environment completion. It keeps no state: creating
// controllers and responses is passed to FakeRuntime, where a test can steer and inspect it.
class FakeEnvironment final : public FakeCom<ICoreWebView2Environment> {
  public:
    FakeEnvironment() : FakeCom({IID_ICoreWebView2Environment}) {}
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
        // A fixed version text, allocated for the caller like each string here.
        return co_text(L"131.0.2903.40", versionInfo);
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

// Answers for both controller interfaces in each configuration, since no version setting covers
// the controller. Visibility, bounds and colour live in FakeRuntime, so a test can read them
// without holding the controller.
class FakeController final : public FakeCom<ICoreWebView2Controller2>, public Closable {
  public:
    FakeController() : FakeCom({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}) {}
    // Owned by the controller, so the program can fetch the view for as long as it holds the
    // controller.
    ComPtr<ICoreWebView2> view_;
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) override {
        // The guard comes before the output is written, so on a closed controller the caller's
        // variable keeps its old value.
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        *isVisible = fake_runtime().visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        fake_runtime().visible = isVisible;
        // Each call is added, even one that repeats the current value: TRUE, TRUE, FALSE gives
        // three entries. That lets a test find needless or wrongly ordered switches which visible
        // alone would hide.
        fake_runtime().visibility.push_back(isVisible);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        *bounds = fake_runtime().bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        // Stored exactly as given, with no scaling or clipping, so a test can compare it with the
        // client area it expects.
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
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        // Other reasons are accepted as well, but do not raise the count.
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
    // Records nothing for an open controller; the guard still counts a call that comes after
    // closing.
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged(void) override { return use(); }
    HRESULT STDMETHODCALLTYPE Close(void) override {
        // Closing one that the browser process's end closed already is harmless.
        if (!closed) ++fake_runtime().closes;
        // Close() does not go through use(), so calling it twice succeeds both times, raises
        // closes once and is not counted as a use after closing.
        closed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        // CopyTo adds a reference for the caller, who must release it.
        return view_.CopyTo(coreWebView2);
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override {
        *value = fake_runtime().background;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        fake_runtime().background = value;
        return S_OK;
    }
};

// The interfaces a settings object of the given version answers for, as the first so many of the
// list. The version is clamped to 1..6: 4 gives Settings to Settings4, 0 gives the base interface
// alone, and 9 gives all six.
inline std::vector<IID> settings_iids(int version) {
    const IID all[] = {IID_ICoreWebView2Settings,  IID_ICoreWebView2Settings2,
                       IID_ICoreWebView2Settings3, IID_ICoreWebView2Settings4,
                       IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6};
    return std::vector<IID>(all, all + std::min(std::max(version, 1), 6));
}

// The settings by name; a name this runtime's version lacks is not there to be set.
class FakeSettings final : public FakeCom<ICoreWebView2Settings6> {
  public:
    // The version is used here for QueryInterface only. The values come from the map that
    // new_view() fills for the same version, so the two agree.
    explicit FakeSettings(int version) : FakeCom(settings_iids(version)) {}
    // The common getter. It reads the current view's map in FakeRuntime, not a copy in this
    // object, so a settings pointer kept from an earlier view sees the values of the new one.
    static HRESULT get(const wchar_t* name, BOOL* value) {
        const auto& all = fake_runtime().settings;
        const auto found = all.find(name);
        // A second barrier beside QueryInterface: with settings_version 4 the map has no
        // IsPinchZoomEnabled, so even a direct call on this class is refused, and the output is
        // left alone.
        if (found == all.end()) return E_NOINTERFACE;
        *value = found->second;
        return S_OK;
    }
    // The common setter. A value counts at once, also for post_from_top(), which looks at
    // IsWebMessageEnabled.
    static HRESULT put(const wchar_t* name, BOOL value) {
        auto& all = fake_runtime().settings;
        // Looked up with find because operator[] would insert a missing name, and the map would
        // then show a setting this runtime does not have.
        const auto found = all.find(name);
        if (found == all.end()) return E_NOINTERFACE;
        found->second = value;
        return S_OK;
    }
    // ICoreWebView2Settings
    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) override {
        return get(L"IsScriptEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override {
        return put(L"IsScriptEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) override {
        return get(L"IsWebMessageEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
        return put(L"IsWebMessageEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) override {
        return get(L"AreDefaultScriptDialogsEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
        return put(L"AreDefaultScriptDialogsEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) override {
        return get(L"IsStatusBarEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override {
        return put(L"IsStatusBarEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override {
        return get(L"AreDevToolsEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
        return put(L"AreDevToolsEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) override {
        return get(L"AreDefaultContextMenusEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
        return put(L"AreDefaultContextMenusEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) override {
        return get(L"AreHostObjectsAllowed", v);
    }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
        return put(L"AreHostObjectsAllowed", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) override {
        return get(L"IsZoomControlEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override {
        return put(L"IsZoomControlEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) override {
        return get(L"IsBuiltInErrorPageEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override {
        return put(L"IsBuiltInErrorPageEnabled", v);
    }
    // ICoreWebView2Settings2
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
        // A text, so it has no place in the map of BOOLs; the getter gives a fixed value and the
        // setter below is not implemented.
        return co_text(L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/131", value);
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override { return E_NOTIMPL; }
    // ICoreWebView2Settings3
    HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* v) override {
        return get(L"AreBrowserAcceleratorKeysEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
        return put(L"AreBrowserAcceleratorKeysEnabled", v);
    }
    // ICoreWebView2Settings4
    HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* v) override {
        return get(L"IsPasswordAutosaveEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL v) override {
        return put(L"IsPasswordAutosaveEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* v) override {
        return get(L"IsGeneralAutofillEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) override {
        return put(L"IsGeneralAutofillEnabled", v);
    }
    // ICoreWebView2Settings5
    HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* v) override {
        return get(L"IsPinchZoomEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override {
        return put(L"IsPinchZoomEnabled", v);
    }
    // ICoreWebView2Settings6
    HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL* v) override {
        return get(L"IsSwipeNavigationEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL v) override {
        return put(L"IsSwipeNavigationEnabled", v);
    }
};

// The runtime's defaults for the settings a runtime of `version` has.
inline std::map<std::wstring, BOOL> default_settings(int version) {
    // The nine settings of the base interface, present at each version. Version 2 adds no line of
    // its own below because ICoreWebView2Settings2 brings the user agent, which is not a BOOL.
    std::map<std::wstring, BOOL> all = {{L"IsScriptEnabled", TRUE},
                                        {L"IsWebMessageEnabled", TRUE},
                                        {L"AreDefaultScriptDialogsEnabled", TRUE},
                                        {L"IsStatusBarEnabled", TRUE},
                                        {L"AreDevToolsEnabled", TRUE},
                                        {L"AreDefaultContextMenusEnabled", TRUE},
                                        {L"AreHostObjectsAllowed", TRUE},
                                        {L"IsZoomControlEnabled", TRUE},
                                        {L"IsBuiltInErrorPageEnabled", TRUE}};
    // The thresholds build on each other: version 4 gives these nine, the accelerator keys and the
    // two autofill settings, twelve in all, while version 6 gives fourteen.
    if (version >= 3) all[L"AreBrowserAcceleratorKeysEnabled"] = TRUE;
    if (version >= 4) {
        // The one default that is FALSE. Finding FALSE here after the program ran does not show
        // that the program set it, unlike with the other names.
        all[L"IsPasswordAutosaveEnabled"] = FALSE;
        all[L"IsGeneralAutofillEnabled"] = TRUE;
    }
    if (version >= 5) all[L"IsPinchZoomEnabled"] = TRUE;
    if (version >= 6) all[L"IsSwipeNavigationEnabled"] = TRUE;
    return all;
}

// The same cut for the view's interfaces, clamped to 1..4. Version 3 leaves out ICoreWebView2_4,
// so a program cannot reach DownloadStarting on it and must cope without.
inline std::vector<IID> view_iids(int version) {
    const IID all[] = {IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3,
                       IID_ICoreWebView2_4};
    return std::vector<IID>(all, all + std::min(std::max(version, 1), 4));
}

// Registers `handler` in `slot`; the runtime keeps one per event here, which is all the window
// registers.
template <typename Handler>
HRESULT subscribe(ComPtr<Handler>& slot, Handler* handler, EventRegistrationToken* token,
                  INT64 id) {
    // Both pointers are checked before anything is stored, so a refused call leaves the present
    // handler in place.
    if (handler == nullptr || token == nullptr) return E_POINTER;
    // The ComPtr takes a reference on the new handler and releases the one it replaces. A second
    // subscription to the same event therefore takes over from the first instead of joining it.
    slot = handler;
    *token = {id};
    return S_OK;
}

// The view as the program sees it. Calls that make the runtime act are recorded in FakeRuntime,
// subscriptions go to its handler slots, and events the window does not use answer E_NOTIMPL, so a
// program that starts to need one notices at once.
class FakeWebView final : public FakeCom<ICoreWebView2_4>, public Closable {
  public:
    explicit FakeWebView(int version) : FakeCom(view_iids(version)) {}
    // Set by new_view() right after construction, before the program can see the view.
    ComPtr<ICoreWebView2Settings> settings_;
    // ICoreWebView2
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        return settings_.CopyTo(settings);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        return co_text(fake_runtime().source, uri);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        // Recorded before the commit, so a ContentLoading handler that runs inside this call finds
        // the address listed already.
        fake_runtime().navigations.emplace_back(uri);
        // The document is shown at once, within the call, and NavigationStarting is not raised. A
        // test that wants the program's navigation handler to be asked uses
        // FakeRuntime::navigate().
        fake_runtime().commit(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                           EventRegistrationToken* token) override {
        // The last argument is the registration token, a different number for each event, 1 to 9
        // across this class.
        return subscribe(fake_runtime().on_navigation, eventHandler, token, 3);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        // The token is not compared: there is one handler for each event, so removing empties the
        // slot whatever token is passed.
        fake_runtime().on_navigation.Reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* eventHandler,
                       EventRegistrationToken* token) override {
        return subscribe(fake_runtime().on_content, eventHandler, token, 4);
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
        fake_runtime().on_content.Reset();
        return S_OK;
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
        return subscribe(fake_runtime().on_frame_navigation, eventHandler, token, 6);
    }
    HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationStarting(EventRegistrationToken token) override {
        fake_runtime().on_frame_navigation.Reset();
        return S_OK;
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
        return subscribe(fake_runtime().on_permission, eventHandler, token, 7);
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
        fake_runtime().on_permission.Reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                      EventRegistrationToken* token) override {
        return subscribe(fake_runtime().on_process_failed, eventHandler, token, 8);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        fake_runtime().on_process_failed.Reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        // The script is recorded and the completion handler is not called, so a caller that waited
        // for the script's id would wait for good.
        fake_runtime().scripts.emplace_back(javaScript);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(
        LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        // Here too the completion handler is not called; a test reads the script text and sees no
        // result come back.
        fake_runtime().executed.emplace_back(javaScript);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream* imageStream,
                   ICoreWebView2CapturePreviewCompletedHandler* handler) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reload(void) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        // Counts the call and nothing more: source stays as it was and ContentLoading is not
        // raised. A test that needs the page back after a renderer's end calls navigate() or
        // commit() itself.
        ++fake_runtime().reloads;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        fake_runtime().posted.emplace_back(webMessageAsJson);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        fake_runtime().posted.emplace_back(webMessageAsString);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return subscribe(fake_runtime().on_message, handler, token, 2);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        fake_runtime().on_message.Reset();
        return S_OK;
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
        return subscribe(fake_runtime().on_new_window, eventHandler, token, 5);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        fake_runtime().on_new_window.Reset();
        return S_OK;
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
        return subscribe(fake_runtime().on_request, eventHandler, token, 1);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        fake_runtime().on_request.Reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override {
        if (const HRESULT ok = use(); FAILED(ok)) return ok;
        // The pattern is kept as text and tried against each address in FakeRuntime::request().
        // Adding the same filter twice stores it twice, which does not change the result.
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
    // ICoreWebView2_2
    HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(
        ICoreWebView2WebResourceResponseReceivedEventHandler* eventHandler,
        EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    remove_WebResourceResponseReceived(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* eventHandler,
                         EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** manager) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override {
        // Hands out the environment of the latest successful completion, with a reference for the
        // caller.
        return fake_runtime().environment.CopyTo(environment);
    }
    // ICoreWebView2_3
    HRESULT STDMETHODCALLTYPE
    TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Resume(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* isSuspended) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    SetVirtualHostNameToFolderMapping(LPCWSTR hostName, LPCWSTR folderPath,
                                      COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR hostName) override {
        return E_NOTIMPL;
    }
    // ICoreWebView2_4
    HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* eventHandler,
                                               EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* eventHandler,
                         EventRegistrationToken* token) override {
        // This method belongs to ICoreWebView2_4, so a program gets here only after QueryInterface
        // has granted that interface, which takes view_version 4 or more.
        return subscribe(fake_runtime().on_download, eventHandler, token, 9);
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
        fake_runtime().on_download.Reset();
        return S_OK;
    }
};

// What a message handler receives. The source is filled in by post_from_top() from the current
// document's address, so a test can check that the program rejects messages from a foreign page.
class FakeMessageArgs final : public FakeCom<ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    FakeMessageArgs() : FakeCom({IID_ICoreWebView2WebMessageReceivedEventArgs}) {}
    std::wstring source_;
    std::wstring message_;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return co_text(source_, value); }
    // The program has to read messages as strings; asking for JSON fails here.
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        return co_text(message_, value);
    }
};

// A request as the program sees it: an address and the fixed method GET, without headers or body.
class FakeRequest final : public FakeCom<ICoreWebView2WebResourceRequest> {
  public:
    FakeRequest() : FakeCom({IID_ICoreWebView2WebResourceRequest}) {}
    std::wstring uri_;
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
    // Filled in by FakeRuntime::request() before the handler runs; the program reads the address
    // through it.
    ComPtr<ICoreWebView2WebResourceRequest> request_;
    // Null until the program calls put_Response. request() looks at it after the handler has
    // returned, and there is no deferral, so the program must answer within the handler.
    ComPtr<ICoreWebView2WebResourceResponse> response_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_ = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        return request_.CopyTo(request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        return response_.CopyTo(response);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // Takes a reference, so the program may release its own pointer straight after the call.
        response_ = response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = context_;
        return S_OK;
    }
};

// The object the environment makes for a response. It keeps the status alone; reason, headers and
// body are recorded in FakeRuntime, where tests look for them.
class FakeResponse final : public FakeCom<ICoreWebView2WebResourceResponse> {
  public:
    FakeResponse() : FakeCom({IID_ICoreWebView2WebResourceResponse}) {}
    int status_ = 0;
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

// Serves top-level and frame navigations alike, since WebView2 gives both events the same argument
// type. The slot that is invoked tells them apart.
class FakeNavigationArgs final : public FakeCom<ICoreWebView2NavigationStartingEventArgs> {
  public:
    FakeNavigationArgs() : FakeCom({IID_ICoreWebView2NavigationStartingEventArgs}) {}
    std::wstring uri_;
    BOOL user_ = FALSE;
    // FALSE means the navigation goes on, so a handler that does nothing allows it.
    BOOL cancel_ = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_text(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) override {
        *isUserInitiated = user_;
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

// Carries no data worth checking: the content is reported as an ordinary page, never as an error
// page. The event itself is what the program waits for.
class FakeContentArgs final : public FakeCom<ICoreWebView2ContentLoadingEventArgs> {
  public:
    FakeContentArgs() : FakeCom({IID_ICoreWebView2ContentLoadingEventArgs}) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return E_NOTIMPL; }
};

// Passes the request to the program and brings two answers back, a handled flag and possibly a
// view to use; new_window() weighs both after the handler has returned.
class FakeNewWindowArgs final : public FakeCom<ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    FakeNewWindowArgs() : FakeCom({IID_ICoreWebView2NewWindowRequestedEventArgs}) {}
    std::wstring uri_;
    BOOL user_ = FALSE;
    BOOL handled_ = FALSE;
    // Stays null unless the program offers a view of its own for the new window.
    ComPtr<ICoreWebView2> new_window_;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_text(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) override {
        new_window_ = newWindow;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) override {
        return new_window_.CopyTo(newWindow);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) override {
        *isUserInitiated = user_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) override {
        return E_NOTIMPL;
    }
};

// Carries the kind of process that ended, which is all the base interface offers; the program
// chooses by it whether the view can be kept.
class FakeProcessFailedArgs final : public FakeCom<ICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : FakeCom({IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
        *value = kind_;
        return S_OK;
    }
};

// Carries the kind and address asked about, and brings back the state the program chose.
class FakePermissionArgs final : public FakeCom<ICoreWebView2PermissionRequestedEventArgs> {
  public:
    FakePermissionArgs() : FakeCom({IID_ICoreWebView2PermissionRequestedEventArgs}) {}
    std::wstring uri_;
    COREWEBVIEW2_PERMISSION_KIND kind_{};
    // The starting value is returned unchanged by permission() if the handler does not call
    // put_State or if no handler is subscribed.
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_text(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }
    // Reported as started by the user each time, so a test shows what the program does in the case
    // that favours the page most.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) override {
        *isUserInitiated = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
        *state = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        state_ = state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        return E_NOTIMPL;
    }
};

// Brings back the two decisions a handler can take: to cancel the download, and to mark it
// handled, which suppresses the runtime's own download display.
class FakeDownloadArgs final : public FakeCom<ICoreWebView2DownloadStartingEventArgs> {
  public:
    FakeDownloadArgs() : FakeCom({IID_ICoreWebView2DownloadStartingEventArgs}) {}
    BOOL cancel_ = FALSE;
    BOOL handled_ = FALSE;
    HRESULT STDMETHODCALLTYPE
    get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        // There is no operation object, so a handler that asks for the address or size of the
        // download gets an error it has to bear.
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
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        return co_text(L"C:\\users\\player\\Downloads\\file", path);
    }
    // Accepted but not stored: the getter above goes on returning the fixed path.
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        return E_NOTIMPL;
    }
};
#pragma GCC diagnostic pop

// The message-only window the runtime's answers come through.
inline HWND fake_loop_window() {
    // Made on first use and kept until the program ends. A window's messages go to the thread that
    // created it, so the first post() or pump() and all later pumping must happen on the same
    // thread.
    static const HWND window = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpszClassName = L"ZorvexFakeWebView2Loop";
        window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) -> LRESULT {
            // Messages sent while the window is being created come this way too. They must not
            // call fake_loop_window(), whose static is still being initialised at that moment.
            if (message != kFakeTaskMessage)
                return ::DefWindowProcW(window, message, wparam, lparam);
            auto& pending = fake_runtime().pending;
            // A message can find nothing to do, for instance when step() ran its task without
            // taking the message. After two posts and one step(), the first message runs the
            // second task and the second message stops here.
            if (pending.empty()) return 0;
            // The task is moved out and removed before it runs, because it may post further
            // answers or reset the runtime, and both change this queue.
            auto task = std::move(pending.front());
            pending.pop_front();
            task();
            return 0;
        };
        ::RegisterClassExW(&window_class);
        // HWND_MESSAGE makes a window that is never shown and gets no broadcasts, so nothing
        // appears on the screen during the tests.
        return ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, nullptr, nullptr);
    }();
    return window;
}

inline void FakeRuntime::post(std::function<void()> task) {
    // Queued before the message is posted, so a message that arrives finds its task. Tasks run in
    // the order they were posted.
    pending.push_back(std::move(task));
    ::PostMessageW(fake_loop_window(), kFakeTaskMessage, 0, 0);
}

inline int FakeRuntime::pump() {
    int ran = 0;
    MSG message;
    // The null window takes in messages of all the thread's windows, so the program's own windows
    // are served as well. Answers posted by a running answer are handled in the same call. The
    // limit of 10000 ends the loop if messages keep creating new ones.
    for (int i = 0; i < 10000 && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (message.hwnd == fake_loop_window() && message.message == kFakeTaskMessage) ++ran;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return ran;
}

inline bool FakeRuntime::step() {
    // False tells the test that no answer was waiting, so a loop over step() can end on it.
    if (pending.empty()) return false;
    auto task = std::move(pending.front());
    // Works on the queue directly and dispatches no messages, so the program's windows get nothing
    // posted to them between two steps.
    pending.pop_front();
    task();
    return true;
}

inline void FakeRuntime::record_background_variable() {
    wchar_t value[64] = {};
    // On success the result is the length without the null, at most 63 here. It is 0 when the
    // variable is unset or empty, and at least 64, the size needed, when the text does not fit;
    // all of those are recorded as "-".
    const DWORD length = ::GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", value, 64);
    background_variable.emplace_back(length == 0 || length >= 64 ? L"-" : value);
}

inline HRESULT FakeRuntime::create_environment(
    PCWSTR folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // The request is recorded before anything can fail, so tests can count attempts that were
    // refused too.
    ++environments;
    record_background_variable();
    user_data_folder = folder != nullptr ? folder : L"";
    // The failure of the call itself: it is returned at once and the completion handler is never
    // called. A failure in environment_result arrives later, through the handler.
    if (FAILED(create_result)) return create_result;
    if (handler == nullptr) return E_POINTER;
    if (!environment_answers) {
        // The call succeeds and the handler is kept but not queued, so pumping brings no answer.
        held_environment = handler;
        return S_OK;
    }
    // The queued task needs a reference of its own, since the caller may release the handler as
    // soon as this call returns.
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held = handler;
    const HRESULT result = environment_result;
    post([held, result] {
        FakeRuntime& runtime = fake_runtime();
        // A failed completion passes null and leaves an earlier environment in place. On success
        // the runtime keeps its reference, and the program must add one to keep the object after
        // Invoke.
        if (SUCCEEDED(result)) runtime.environment = make_fake<FakeEnvironment>();
        held->Invoke(result, SUCCEEDED(result) ? runtime.environment.Get() : nullptr);
    });
    return S_OK;
}

inline void FakeRuntime::new_view() {
    // Settings, view and controller are made from the inside out, each holding the one before it.
    // The program receives the controller and reaches the others through it.
    auto made_settings = make_fake<FakeSettings>(settings_version);
    auto made_view = make_fake<FakeWebView>(view_version);
    made_view->settings_ = made_settings;
    auto made_controller = make_fake<FakeController>();
    made_controller->view_ = made_view;
    // The map starts again from the defaults of the configured version, so what the program set on
    // an earlier view does not carry over and a test can see whether it applies its settings
    // again.
    settings = default_settings(settings_version);
    settings_object = made_settings;
    view = made_view;
    controller = made_controller;
    visible = TRUE;
    // The old handlers belonged to the old view. Left in place, they would let a program pass a
    // test although it never subscribed on the new one.
    on_request.Reset();
    on_message.Reset();
    on_navigation.Reset();
    on_frame_navigation.Reset();
    on_content.Reset();
    on_new_window.Reset();
    on_process_failed.Reset();
    on_permission.Reset();
    on_download.Reset();
    // Filters and scripts are registered for each view, so they go with it. Counters and histories
    // such as navigations, reloads and visibility go on across views.
    filters.clear();
    scripts.clear();
    source = L"about:blank";
}

inline HRESULT FakeRuntime::create_controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    ++controllers;
    record_background_variable();
    controller_parent = parent;
    if (handler == nullptr) return E_POINTER;
    if (!controller_answers) {
        // Returns before controller_results is looked at, so an unanswered request uses up none of
        // the prepared results.
        held_controller = handler;
        return S_OK;
    }
    HRESULT result = S_OK;
    // A result is taken when the request is made, one for each. With E_FAIL alone in the queue the
    // first request fails and a second one succeeds, which is how a test checks that the program
    // tries again.
    if (!controller_results.empty()) {
        result = controller_results.front();
        controller_results.pop_front();
    }
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held = handler;
    post([held, result, parent] {
        FakeRuntime& runtime = fake_runtime();
        // The view's window went before the view was made.
        if (!::IsWindow(parent)) {
            // Checked at delivery, because the window may be destroyed between request and answer.
            // This goes before the prepared result, and no view is made.
            held->Invoke(E_ABORT, nullptr);
            return;
        }
        if (FAILED(result)) {
            held->Invoke(result, nullptr);
            return;
        }
        // Made before the handler is called, so that the slots are empty and the settings at their
        // defaults when the program starts to subscribe and configure inside Invoke.
        runtime.new_view();
        held->Invoke(S_OK, runtime.controller.Get());
    });
    return S_OK;
}

inline HRESULT FakeRuntime::create_response(IStream* content, int status, LPCWSTR reason,
                                            LPCWSTR headers,
                                            ICoreWebView2WebResourceResponse** response) {
    // Everything is copied at once, so the program may free its strings and release its stream
    // after the call. Null texts are recorded as empty.
    response_status = status;
    response_reason = reason != nullptr ? reason : L"";
    response_headers = headers != nullptr ? headers : L"";
    response_body.clear();
    if (content != nullptr) {
        char buffer[4096];
        ULONG got = 0;
        // Reads from the stream's current position, so the program has to rewind it after writing;
        // a stream left at its end gives an empty body. Read may deliver less than asked, and the
        // loop ends at zero bytes or an error. A body of 5000 bytes from a memory stream comes as
        // 4096 and then 904.
        while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) {
            response_body.append(buffer, got);
        }
    }
    auto made = make_fake<FakeResponse>();
    // Set before the object leaves, because the interface's put_StatusCode is not implemented.
    made->status_ = status;
    *response = made.Detach();
    return S_OK;
}

inline void FakeRuntime::commit(const std::wstring& uri) {
    // Set before the event, so a handler that asks the view for its source gets the new address.
    source = uri;
    if (on_content) on_content->Invoke(view.Get(), make_fake<FakeContentArgs>().Get());
}

inline bool FakeRuntime::request(const std::wstring& uri,
                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    bool matched = false;
    // One matching filter is enough. Each filter needs both the context, where ALL covers each
    // kind, and the address pattern to fit: a filter for images does not let a document request
    // through even if its address matches.
    for (const auto& [pattern, filtered] : filters) {
        matched = matched ||
                  ((filtered == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filtered == context) &&
                   wildcard_match(pattern, uri));
    }
    // Without a matching filter the handler is not called at all, so false can mean a missing
    // filter or handler as well as a program that declined to answer.
    if (!matched || !on_request) return false;
    auto request = make_fake<FakeRequest>();
    request->uri_ = uri;
    auto args = make_fake<FakeRequestArgs>();
    args->request_ = request;
    args->context_ = context;
    on_request->Invoke(view.Get(), args.Get());
    // Valid after Invoke because the local ComPtr still holds the arguments. Status and body of
    // the answer are in the response fields.
    return args->response_ != nullptr;
}

inline void FakeRuntime::post_from_top(const std::wstring& text) {
    // The message is dropped without a trace if nobody subscribed or if the program has switched
    // web messages off for this view.
    if (!on_message || !settings[L"IsWebMessageEnabled"]) return;
    auto args = make_fake<FakeMessageArgs>();
    // The sender's address comes from the runtime and not from the caller, so a test has to
    // navigate elsewhere first to send from a foreign page.
    args->source_ = source;
    args->message_ = text;
    on_message->Invoke(view.Get(), args.Get());
}

inline void FakeRuntime::post_from_frame(const std::wstring&, const std::wstring&) {
    // ICoreWebView2Frame2::WebMessageReceived, which nobody here subscribed to.
    ++frame_messages;
}

inline bool FakeRuntime::navigate(const std::wstring& uri, bool user_initiated) {
    auto args = make_fake<FakeNavigationArgs>();
    args->uri_ = uri;
    args->user_ = user_initiated ? TRUE : FALSE;
    // With no handler subscribed nothing objects, and the navigation goes on.
    if (on_navigation) on_navigation->Invoke(view.Get(), args.Get());
    // Cancelled means that the old document stays: source is unchanged and ContentLoading is not
    // raised.
    if (args->cancel_ != FALSE) return false;
    commit(uri);
    return true;
}

inline bool FakeRuntime::frame_navigate(const std::wstring& uri, bool user_initiated) {
    auto args = make_fake<FakeNavigationArgs>();
    args->uri_ = uri;
    args->user_ = user_initiated ? TRUE : FALSE;
    if (on_frame_navigation) on_frame_navigation->Invoke(view.Get(), args.Get());
    // There is no commit here, because a frame's navigation changes neither the top-level address
    // nor the source of the messages that document posts.
    return args->cancel_ == FALSE;
}

inline NewWindowOutcome FakeRuntime::new_window(const std::wstring& uri, bool user_initiated) {
    auto args = make_fake<FakeNewWindowArgs>();
    args->uri_ = uri;
    args->user_ = user_initiated ? TRUE : FALSE;
    if (on_new_window) on_new_window->Invoke(view.Get(), args.Get());
    NewWindowOutcome outcome;
    // BOOL is an int in which any non-zero value means true, so it is compared with FALSE and not
    // with TRUE.
    outcome.handled = args->handled_ != FALSE;
    // Neither handled nor given a window: the runtime opens its own, outside the program.
    if (!outcome.handled && !args->new_window_) {
        outcome.runtime_window = true;
        runtime_windows.push_back(uri);
    }
    return outcome;
}

inline COREWEBVIEW2_PERMISSION_STATE FakeRuntime::permission(COREWEBVIEW2_PERMISSION_KIND kind,
                                                             const std::wstring& uri) {
    auto args = make_fake<FakePermissionArgs>();
    args->kind_ = kind;
    args->uri_ = uri;
    if (on_permission) on_permission->Invoke(view.Get(), args.Get());
    return args->state_;
}

inline DownloadOutcome FakeRuntime::download(const std::wstring&) {
    DownloadOutcome outcome;
    // Either an old runtime or a missing subscription ends here with delivered false, and the
    // program has no say in the download. The version is looked at directly, so lowering
    // view_version is enough even if a handler is still registered.
    if (view_version < 4 || !on_download) return outcome;
    auto args = make_fake<FakeDownloadArgs>();
    on_download->Invoke(view.Get(), args.Get());
    outcome.delivered = true;
    outcome.cancelled = args->cancel_ != FALSE;
    outcome.handled = args->handled_ != FALSE;
    return outcome;
}

inline void FakeRuntime::fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    post([kind] {
        FakeRuntime& runtime = fake_runtime();
        // Local references keep the view and the handler alive during Invoke, where the program
        // may unsubscribe, release the view or set about making a new one.
        ComPtr<ICoreWebView2> failed_view = runtime.view;
        ComPtr<ICoreWebView2ProcessFailedEventHandler> handler = runtime.on_process_failed;
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            // The view is closed with its browser process; only a new one can show anything.
            if (runtime.controller)
                static_cast<FakeController*>(runtime.controller.Get())->closed = true;
            // Both are marked before the handler is called, so the program's calls from inside the
            // handler fail already. The casts rely on new_view() being what fills these two
            // members.
            if (runtime.view) static_cast<FakeWebView*>(runtime.view.Get())->closed = true;
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
            runtime.source = L"about:blank";  // the runtime's error page stands in the page's place
        }
        auto args = make_fake<FakeProcessFailedArgs>(kind);
        // For a kind other than the two above nothing in the runtime's state changes; the program
        // is told all the same.
        if (handler) handler->Invoke(failed_view.Get(), args.Get());
    });
}

inline FakeRuntime& fake_runtime() {
    // Made at first use. As a static of an inline function it is one object even if several source
    // files include this header.
    static FakeRuntime runtime;
    return runtime;
}

inline void reset_fake_runtime() {
    FakeRuntime& runtime = fake_runtime();
    // Assigned in place, so references to the runtime stay valid. The assignment also drops the
    // waiting tasks and releases the handlers and objects held from the test before.
    runtime = FakeRuntime{};
    // Answers of an earlier test still queued find no task and do nothing.
    MSG message;
    // The filter takes this window's task messages alone and leaves other windows' messages
    // queued. A stale one would otherwise reach the next test's pump() and run a task of that test
    // or be counted there.
    while (::PeekMessageW(&message, fake_loop_window(), kFakeTaskMessage, kFakeTaskMessage,
                          PM_REMOVE)) {
    }
}

inline HRESULT STDAPICALLTYPE
fake_create_environment(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // The browser folder and the options are not looked at, so a test cannot see them; the data
    // folder is recorded in user_data_folder.
    return fake_runtime().create_environment(user_data_folder, handler);
}

}  // namespace zorvex::shell::win32::testing
