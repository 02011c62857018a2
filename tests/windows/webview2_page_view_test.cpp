// The window "main" on WebView2, driven through a stand-in runtime written from the SDK's
// interfaces and reference (fake_webview2.hpp) in place of the loader's entry point. Runs under
// Wine, which has no WebView2 runtime: what is checked here is the program's side of every
// contract, with the runtime's answers coming through the message loop as they do.

#include "webview2_page_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dpi.hpp"
#include "fake_webview2.hpp"
#include "ui_thread.hpp"
#include "zorvex/control/commands.hpp"
#include "zorvex/platform/wide_text.hpp"
#include "zorvex/shell/desktop_backend.hpp"
#include "zorvex/shell/event_script.hpp"
#include "zorvex/shell/identity.hpp"

namespace zorvex::shell::win32 {
namespace {

using testing::fake_create_environment;
using testing::fake_runtime;
using testing::FakeRuntime;
using testing::reset_fake_runtime;

const std::wstring kOrigin = platform::wide_from_utf8(kWebViewOrigin);
const std::wstring kPage = kOrigin + L"/";
// Handed to open() as it is and compared with the folder the fake runtime was given.
const std::wstring kUserData = L"C:\\users\\player\\AppData\\Local\\zorvex-client\\WebView2";

const AppConfig& app_config() {
    // Built on the first call and kept until the process ends, so a reference to it stays good
    // across tests, cores and windows. If building fails, the exception leaves the static unset,
    // and the next call tries again.
    static const AppConfig config = [] {
        auto built = build_app_config(build_settings());
        if (!built) throw std::runtime_error(built.error());
        return std::move(built).value();
    }();
    return config;
}

// Without a path: callers append their own, as in site() + L"/standings".
std::wstring site() {
    return platform::wide_from_utf8(app_config().website_url);
}

// Runs tasks at once: these tests run on one thread and never post from another.
void run_now(std::function<void()> task) {
    // The task has finished by the time the post returns, so a test can check an event's effect on
    // its next line. The runtime's answers are another matter: they need pump() or step().
    task();
}

// The addresses the program handed to the user's browser.
class RecordingServices final : public DesktopServices {
  public:
    // The view is copied into an owned string, so the record outlives the caller's buffer.
    void open_url(std::string_view url) override { opened.emplace_back(url); }
    void exit(int) override {}
    std::vector<std::string> opened;
};

// What a process started now would inherit. The system returns length 0 for an unset variable and
// for an empty one, so "-" stands for both.
std::wstring background_variable_now() {
    wchar_t value[64] = {};
    const DWORD length = ::GetEnvironmentVariableW(kBackgroundVariable, value, 64);
    return length == 0 ? L"-" : value;
}

// One window, one core and the process-wide fake runtime. The tests change the runtime's behaviour
// through fake_runtime(), let its answers through with pump(), then read what it recorded. A test
// that needs a second window detaches the core, drops the window and resets the runtime, in that
// order.
class WebView2PageViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_fake_runtime();
        auto state = std::make_shared<control::RuntimeState>();
        // The sink is shared by the commands and the fixture. With run_now as its way to post,
        // nothing stays queued between a command and its event.
        sink_ = std::make_shared<UiEventSink>(run_now);
        commands_ = std::make_shared<control::WatcherCommands>(state, sink_);
        // Built here because the core takes the commands made just above; the optional keeps it
        // empty until then.
        core_.emplace(app_config(), commands_, run_now);
    }
    void TearDown() override {
        // Order matters. The core holds plain pointers to the window, so it lets go first. The
        // window then goes while the fake runtime still exists, and the pump delivers the answers
        // still waiting, which must find nobody. The runtime is reset last, once nothing can call
        // into it.
        if (core_) core_->attach(nullptr, nullptr, nullptr);
        window_.reset();
        fake_runtime().pump();
        if (commands_) commands_->shutdown();
        reset_fake_runtime();
    }

    // Opens the window; the runtime's answers wait in the message loop.
    void open(const ShellOptions& options = {}) {
        // The creation as the window asks for it, before it is fitted to the screen.
        HHOOK hook = ::SetWindowsHookExW(WH_CBT, &on_cbt, nullptr, ::GetCurrentThreadId());
        // The two lambdas reach into the fixture: failures collect in failures_, and the window
        // reads its time from now_, which moves only when a test moves it. That lets recovery
        // periods pass without waiting.
        auto opened = WebView2PageView::open(
            app_config(), *core_, options, &fake_create_environment, kUserData,
            [this](std::string why) { failures_.push_back(why); }, [this] { return now_; });
        // Removed before the assertion, which returns from this function on failure and would
        // otherwise leave the hook on the thread.
        if (hook != nullptr) ::UnhookWindowsHookEx(hook);
        ASSERT_TRUE(opened) << opened.error();
        window_ = std::move(opened).value();
        // The core gets plain pointers and window_ keeps the ownership. Hence the attach(nullptr,
        // nullptr, nullptr) before each window_.reset() in these tests.
        core_->attach(window_.get(), window_.get(), &services_);
    }
    // Opens the window and lets the runtime answer.
    void open_ready(const ShellOptions& options = {}) {
        open(options);
        // One pump carries the start through both steps: the environment's answer makes the window
        // ask for its view, and that second answer is delivered too.
        fake_runtime().pump();
        ASSERT_TRUE(fake_runtime().view) << "the runtime made no view";
    }

    // A hook procedure receives no pointer of ours, so it is static and leaves its result in a
    // static member. The system calls it before the new window gets its first message, when the
    // size is still the one asked for.
    static LRESULT CALLBACK on_cbt(int code, WPARAM wparam, LPARAM lparam) {
        if (code == HCBT_CREATEWND) {
            const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
            wchar_t name[64] = {};
            ::GetClassNameW(reinterpret_cast<HWND>(wparam), name, 64);
            // Other windows may be created on the thread during open(), so the class name picks
            // out the main one. The structure lives only during the callback and is copied; its
            // pointers must not be followed later, only plain values such as cx and cy.
            if (std::wstring(name) == kMainWindowClass) created_ = *create;
        }
        // The result decides whether the window may exist: nonzero would stop the creation, so the
        // next hook's answer is passed on unchanged.
        return ::CallNextHookEx(nullptr, code, wparam, lparam);
    }

    // The page's call through the relay from the top-level document; the answer the page
    // receives, as {id, reply}.
    nlohmann::json call(int id, const std::string& command, const nlohmann::json& args) {
        // Emptied first, so that whatever is there afterwards answers this call and not an earlier
        // one.
        fake_runtime().posted.clear();
        const nlohmann::json message = {{"id", id}, {"command", command}, {"args", args}};
        fake_runtime().post_from_top(platform::wide_from_utf8(message.dump()));
        // No answer at all becomes JSON null, which tests compare with nullptr. A refusal is
        // different: it is an answer, an object whose reply says "refused".
        if (fake_runtime().posted.empty()) return nullptr;
        return nlohmann::json::parse(platform::utf8_from_wide(fake_runtime().posted.back()));
    }

    // Reads the window's own visible style, which a minimized window keeps. What the runtime was
    // told is fake_runtime().visible, and the two can differ.
    bool visible() const { return ::IsWindowVisible(window_->handle()) != FALSE; }

    std::shared_ptr<UiEventSink> sink_;
    std::shared_ptr<control::WatcherCommands> commands_;
    std::optional<ShellCore> core_;
    RecordingServices services_;
    // TearDown resets it before the members are destroyed, because its callbacks use failures_ and
    // now_, which are declared later and so would go first.
    std::unique_ptr<WebView2PageView> window_;
    std::vector<std::string> failures_;
    // Stands still unless a test adds to it.
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    // The latest main window creation seen by on_cbt, left over from one test to the next until
    // another window is opened.
    static inline std::optional<CREATESTRUCTW> created_;
};

// Follows the size through its stages: what was asked of the system, what the screen left of it,
// what set_size makes of it, and the smallest the user can drag it to. Style, icons and first
// focus come after.
TEST_F(WebView2PageViewTest, WindowMainAsConfigured) {
    open_ready();
    const HWND window = window_->handle();
    ASSERT_NE(window, nullptr);

    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    // The title is the one window_title() builds from the site's address; the next check pins its
    // fixed beginning, since find() returning 0 means the text starts there.
    EXPECT_EQ(platform::utf8_from_wide(title), window_title(app_config().website_url));
    EXPECT_EQ(platform::utf8_from_wide(title).find("Zorvex Stats \xE2\x80\x94 "), 0u);

    // What the window asked the system for: 1400 × 900 inside the frame.
    const UINT dpi = window_dpi(window);
    // Turns an inside size into the outer one for this DPI. At 96 DPI that is 1400 × 900 plus the
    // frame; at 144 DPI it is 2100 × 1350 plus that DPI's frame.
    const SIZE asked = outer_size_for_dpi(1400, 900, WS_OVERLAPPEDWINDOW, 0, dpi);
    ASSERT_TRUE(created_.has_value());
    EXPECT_EQ(created_->cx, asked.cx);
    EXPECT_EQ(created_->cy, asked.cy);
    // Then fitted to the monitor's work area: as asked where it fits, smaller where it does not
    // (Wine's null display is 1024 × 768), whole on the work area either way.
    MONITORINFO monitor{};
    // The system reads this field to learn which structure it was given, and the call fails if it
    // is not set.
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT& work = monitor.rcWork;
    RECT outer{};
    ::GetWindowRect(window, &outer);
    // On a work area 1024 wide, the smaller of 1400 plus the frame and 1024 is 1024, so the window
    // takes the full width. On a wide screen the size asked for stands.
    EXPECT_EQ(outer.right - outer.left, std::min<LONG>(asked.cx, work.right - work.left));
    EXPECT_EQ(outer.bottom - outer.top, std::min<LONG>(asked.cy, work.bottom - work.top));
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    EXPECT_LE(outer.right, work.right);
    EXPECT_LE(outer.bottom, work.bottom) << "never under the taskbar";
    // Sizes are of the inside of the frame.
    window_->set_size(960, 640);
    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, 960);
    EXPECT_EQ(client.bottom - client.top, 640);
    // The view fills the window.
    EXPECT_EQ(fake_runtime().bounds.right, client.right);
    EXPECT_EQ(fake_runtime().bounds.bottom, client.bottom);

    // Sent straight to the window procedure, which fills in the limits as it would when the user
    // starts dragging an edge. The answer is an outer size, so the 900 × 600 inside goes through
    // the same conversion as the opening size.
    MINMAXINFO limits{};
    ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    const SIZE least = outer_size_for_dpi(900, 600, WS_OVERLAPPEDWINDOW, 0, dpi);
    EXPECT_EQ(limits.ptMinTrackSize.x, least.cx);
    EXPECT_EQ(limits.ptMinTrackSize.y, least.cy);

    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME) << "resizable";
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);

    EXPECT_NE(::SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0) << "the application icon";
    EXPECT_NE(::SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);

    // Visible and focused at start.
    EXPECT_TRUE(visible());
    EXPECT_TRUE(fake_runtime().visible);
    // Exactly one move for the opening. Later tests count from it: 2 after a first "Afficher".
    EXPECT_EQ(fake_runtime().focus_moves, 1);
    EXPECT_EQ(fake_runtime().controller_parent, window);
    EXPECT_EQ(fake_runtime().user_data_folder, kUserData);
}

TEST_F(WebView2PageViewTest, PaintedInThePagesColourBeforeTheRuntimeDrawsAnything) {
    open_ready();
    const std::string& colour = app_config().window.background;
    // The runtime reads the colour from the environment when it makes its processes and the
    // view, so no white frame comes before the first setting can apply.
    const std::wstring expected = runtime_colour(colour);
    // Two digits of opacity and six of colour. A colour that runtime_colour() cannot read gives an
    // empty string and stops the test here, before two empty values could compare equal.
    ASSERT_EQ(expected.size(), 8u);
    // Two records for one opening, one per step: the environment, then the view. The variable must
    // still be set at the second step, which comes later through the message loop.
    EXPECT_EQ(fake_runtime().background_variable, (std::vector<std::wstring>{expected, expected}));
    // Nothing the program starts afterwards (the browser for a link) inherits it.
    EXPECT_EQ(background_variable_now(), L"-");
    // And the view's own setting, for the views the runtime makes later.
    const COREWEBVIEW2_COLOR painted = fake_runtime().background;
    EXPECT_EQ(painted.A, 255);
    // Position 0 is the "#", so the pairs start at 1, 3 and 5. For "#1a2B3c" they read 1a, 2B and
    // 3c: 26, 43 and 60.
    EXPECT_EQ(painted.R, std::stoi(colour.substr(1, 2), nullptr, 16));
    EXPECT_EQ(painted.G, std::stoi(colour.substr(3, 2), nullptr, 16));
    EXPECT_EQ(painted.B, std::stoi(colour.substr(5, 2), nullptr, 16));

    // Full opacity goes in front and the letters come out in capitals. A missing "#" or a digit
    // outside 0-9 and a-f gives an empty string instead of a partial colour.
    EXPECT_EQ(runtime_colour("#1a2B3c"), L"FF1A2B3C");
    EXPECT_EQ(runtime_colour("1a2b3c"), L"");
    EXPECT_EQ(runtime_colour("#1a2b3g"), L"");
}

// What the runtime offers beyond the page: off, DevTools and the context menu kept for --dev.
TEST_F(WebView2PageViewTest, NoBrowserExtras) {
    // One runtime and one way of starting, with the complete set of settings that must result.
    struct Case {
        const char* name;
        bool dev;
        // How far the fake runtime's settings reach. Version 1 yields the first 9 settings,
        // version 4 yields 12, and version 6 all 14.
        int settings_version;
        std::map<std::wstring, BOOL> expected;
    };
    // Between the first two cases just two values change, AreDevToolsEnabled and
    // AreDefaultContextMenusEnabled. The last two cases keep the first one's values and drop the
    // settings their runtime does not have.
    const Case cases[] = {
        {"current runtime",
         false,
         6,
         {{L"IsScriptEnabled", TRUE},
          {L"IsWebMessageEnabled", TRUE},
          {L"AreDefaultScriptDialogsEnabled", TRUE},
          {L"IsStatusBarEnabled", FALSE},
          {L"AreDevToolsEnabled", FALSE},
          {L"AreDefaultContextMenusEnabled", FALSE},
          {L"AreHostObjectsAllowed", FALSE},
          {L"IsZoomControlEnabled", FALSE},
          {L"IsBuiltInErrorPageEnabled", TRUE},
          {L"AreBrowserAcceleratorKeysEnabled", FALSE},
          {L"IsPasswordAutosaveEnabled", FALSE},
          {L"IsGeneralAutofillEnabled", TRUE},
          {L"IsPinchZoomEnabled", FALSE},
          {L"IsSwipeNavigationEnabled", FALSE}}},
        {"--dev",
         true,
         6,
         {{L"IsScriptEnabled", TRUE},
          {L"IsWebMessageEnabled", TRUE},
          {L"AreDefaultScriptDialogsEnabled", TRUE},
          {L"IsStatusBarEnabled", FALSE},
          {L"AreDevToolsEnabled", TRUE},
          {L"AreDefaultContextMenusEnabled", TRUE},
          {L"AreHostObjectsAllowed", FALSE},
          {L"IsZoomControlEnabled", FALSE},
          {L"IsBuiltInErrorPageEnabled", TRUE},
          {L"AreBrowserAcceleratorKeysEnabled", FALSE},
          {L"IsPasswordAutosaveEnabled", FALSE},
          {L"IsGeneralAutofillEnabled", TRUE},
          {L"IsPinchZoomEnabled", FALSE},
          {L"IsSwipeNavigationEnabled", FALSE}}},
        {"a runtime from before the newer settings",
         false,
         1,
         {{L"IsScriptEnabled", TRUE},
          {L"IsWebMessageEnabled", TRUE},
          {L"AreDefaultScriptDialogsEnabled", TRUE},
          {L"IsStatusBarEnabled", FALSE},
          {L"AreDevToolsEnabled", FALSE},
          {L"AreDefaultContextMenusEnabled", FALSE},
          {L"AreHostObjectsAllowed", FALSE},
          {L"IsZoomControlEnabled", FALSE},
          {L"IsBuiltInErrorPageEnabled", TRUE}}},
        {"a runtime with accelerator keys but no pinch zoom setting",
         false,
         4,
         {{L"IsScriptEnabled", TRUE},
          {L"IsWebMessageEnabled", TRUE},
          {L"AreDefaultScriptDialogsEnabled", TRUE},
          {L"IsStatusBarEnabled", FALSE},
          {L"AreDevToolsEnabled", FALSE},
          {L"AreDefaultContextMenusEnabled", FALSE},
          {L"AreHostObjectsAllowed", FALSE},
          {L"IsZoomControlEnabled", FALSE},
          {L"IsBuiltInErrorPageEnabled", TRUE},
          {L"AreBrowserAcceleratorKeysEnabled", FALSE},
          {L"IsPasswordAutosaveEnabled", FALSE},
          {L"IsGeneralAutofillEnabled", TRUE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window per case: the core lets go, the window goes, the runtime starts over.
        core_->attach(nullptr, nullptr, nullptr);
        window_.reset();
        reset_fake_runtime();
        // Set after the reset, which would undo it, and before the window opens and asks for its
        // settings.
        fake_runtime().settings_version = c.settings_version;
        failures_.clear();
        ShellOptions options;
        options.dev_server = c.dev;
        open_ready(options);
        // A setting the runtime does not know is passed over; it is no reason to give up the view.
        EXPECT_TRUE(failures_.empty());
        EXPECT_TRUE(visible());
        // Whole maps are compared, so a setting too many or too few fails as surely as a wrong
        // value.
        EXPECT_EQ(fake_runtime().settings, c.expected);
    }
}

// Checks what the window sets up around the page (address, filter, scripts), then tries to move
// the top level away from it.
TEST_F(WebView2PageViewTest, ThePackagedPageOnItsPrivateOrigin) {
    open_ready();
    ASSERT_EQ(fake_runtime().navigations.size(), 1u);
    EXPECT_EQ(fake_runtime().navigations[0], kPage);
    ASSERT_EQ(fake_runtime().filters.size(), 1u);
    EXPECT_EQ(fake_runtime().filters[0].first, kOrigin + L"/*");
    EXPECT_EQ(fake_runtime().filters[0].second, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // The page's API and the relay, which is told the origin it serves.
    ASSERT_EQ(fake_runtime().scripts.size(), 2u);
    EXPECT_NE(fake_runtime().scripts[0].find(L"Object.defineProperty(window, \"zorvex\""),
              std::wstring::npos);
    EXPECT_NE(fake_runtime().scripts[1].find(L"chrome?.webview"), std::wstring::npos);
    // With the quotes included, the origin must stand there exactly, with no slash after it and no
    // longer host name.
    EXPECT_NE(fake_runtime().scripts[1].find(L"\"" + kOrigin + L"\""), std::wstring::npos);

    // The top level stays on the page, whoever asks.
    for (const bool user : {false, true}) {
        SCOPED_TRACE(user ? "user-initiated" : "by script");
        EXPECT_TRUE(fake_runtime().navigate(kPage, user));
        EXPECT_FALSE(fake_runtime().navigate(site() + L"/", user));
        // Begins with the origin's own text, so a plain prefix comparison would let it through;
        // the host has to end where the origin ends.
        EXPECT_FALSE(fake_runtime().navigate(kOrigin + L".evil.example/", user));
        EXPECT_EQ(fake_runtime().source, kPage);
    }
    EXPECT_TRUE(services_.opened.empty()) << "the top level opens nothing elsewhere";
}

TEST_F(WebView2PageViewTest, DevelopmentServerInPlaceOfThePackagedPage) {
    ShellOptions options;
    options.dev_server = true;
    open_ready(options);
    EXPECT_EQ(fake_runtime().navigations, (std::vector<std::wstring>{L"http://localhost:5173/"}));
    EXPECT_TRUE(fake_runtime().filters.empty()) << "nothing is served from memory";
    // The relay is told the development server's origin instead of the packaged one.
    EXPECT_NE(fake_runtime().scripts[1].find(L"\"http://localhost:5173\""), std::wstring::npos);
    const auto answered = call(1, "watcher_status", nullptr);
    ASSERT_TRUE(answered.is_object());
    // The relay serves one origin at a time. In development mode even the packaged page's address
    // gets no answer.
    fake_runtime().source = kPage;
    EXPECT_EQ(call(2, "watcher_status", nullptr), nullptr);
}

TEST_F(WebView2PageViewTest, EveryPackagedAnswerCarriesTheContentPolicy) {
    open_ready();
    // Built with its line ending, so a match means the whole value and not just the beginning of a
    // longer one.
    const std::wstring policy = L"Content-Security-Policy: " +
                                platform::wide_from_utf8(app_config().content_policy) + L"\r\n";
    struct Case {
        const wchar_t* path;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        int status;
        // The key under which find_asset() has the expected body. "/index.html?x=1" is looked up
        // as "/", and "/assets/style.css#top" without its fragment, so neither query nor fragment
        // takes part in finding a file.
        const char* asset;  // nullptr: not a packaged file
        const wchar_t* type;
    };
    // The last case is the one without a file: its 404 must carry the policy too.
    for (const Case& c : {
             Case{L"/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 200, "/", L"text/html"},
             Case{L"/index.html?x=1", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 200, "/",
                  L"text/html"},
             Case{L"/assets/main.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, 200,
                  "/assets/main.js", L"text/javascript"},
             Case{L"/assets/style.css#top", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET, 200,
                  "/assets/style.css", L"text/css"},
             Case{L"/secret.txt", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 404, nullptr,
                  L"text/plain"},
         }) {
        SCOPED_TRACE(platform::utf8_from_wide(c.path));
        ASSERT_TRUE(fake_runtime().request(kOrigin + c.path, c.context));
        EXPECT_EQ(fake_runtime().response_status, c.status);
        // The last header may come without a line ending; adding one lets the search above find
        // the policy wherever it stands in the list.
        const std::wstring headers = fake_runtime().response_headers + L"\r\n";
        EXPECT_NE(headers.find(policy), std::wstring::npos) << platform::utf8_from_wide(headers);
        // Matches only the start of the value, so a charset may follow the type.
        EXPECT_NE(headers.find(std::wstring(L"Content-Type: ") + c.type), std::wstring::npos);
        if (c.asset != nullptr) {
            EXPECT_EQ(fake_runtime().response_body, app_config().find_asset(c.asset)->body);
        }
    }
    // Other origins never reach the program: its filter names its own origin only.
    for (const wchar_t* other : {L"https://app.zorvex.invalid.evil.example/",
                                 L"http://app.zorvex.invalid/", L"https://evil.example/"}) {
        SCOPED_TRACE(platform::utf8_from_wide(other));
        EXPECT_FALSE(fake_runtime().request(other));
    }
}

TEST_F(WebView2PageViewTest, BridgeAnswersAndRefusesWithThePagesTexts) {
    open_ready();
    // The page's side of one call: the id comes back so the answer can be matched to its question,
    // and the reply is JSON text inside the JSON message, hence the second parse. The value is
    // "stopped" because nothing here has started the watcher.
    const auto allowed = call(7, "watcher_status", nullptr);
    ASSERT_TRUE(allowed.is_object());
    EXPECT_EQ(allowed["id"], 7);
    EXPECT_EQ(nlohmann::json::parse(allowed["reply"].get<std::string>()),
              (nlohmann::json{{"ok", true}, {"value", "stopped"}}));

    // "no_such_thing" gets the same wording as the others, so the text does not tell the page
    // which commands exist.
    for (const char* command : {"window_hide", "event_emit", "app_name", "no_such_thing"}) {
        SCOPED_TRACE(command);
        const auto refused = call(8, command, nlohmann::json::object());
        ASSERT_TRUE(refused.is_object());
        EXPECT_EQ(refused["id"], 8);
        EXPECT_EQ(
            nlohmann::json::parse(refused["reply"].get<std::string>()),
            (nlohmann::json{{"ok", false},
                            {"refused", true},
                            {"error", std::string("Command ") + command + " not allowed by ACL"}}));
    }
    EXPECT_TRUE(visible()) << "a refused call has no effect";
}

TEST_F(WebView2PageViewTest, EventsReachThePageThatListens) {
    open_ready();
    // The subscription must come first: an event goes out only for a name the page has asked for.
    const auto listened = call(1, "event_listen", {{"event", "watcher-event"}});
    ASSERT_TRUE(listened.is_object());
    EXPECT_TRUE(nlohmann::json::parse(listened["reply"].get<std::string>())["ok"]);

    fake_runtime().executed.clear();
    // Two events are emitted and one script is run, the one for the name that was listened to. The
    // text outside ASCII checks that it survives the way to wide characters and back.
    core_->emit("watcher-event", "\xE2\x9C\x85 sent a-b-c");
    core_->emit("tray-action", "start_watcher");  // nobody listens for it
    ASSERT_EQ(fake_runtime().executed.size(), 1u);
    EXPECT_EQ(platform::utf8_from_wide(fake_runtime().executed[0]),
              event_delivery_script("watcher-event", "\xE2\x9C\x85 sent a-b-c"));
}

TEST_F(WebView2PageViewTest, FramesAndOtherOriginsGetNothing) {
    open_ready();
    // The site's frame, or anything it embeds: its messages are the frame's own event.
    for (const std::wstring& frame : {site() + L"/", std::wstring(L"https://evil.example/"), kPage,
                                      std::wstring(L"about:blank")}) {
        SCOPED_TRACE("frame " + platform::utf8_from_wide(frame));
        fake_runtime().posted.clear();
        // The command is one the page itself may use, so the silence is due to where the message
        // comes from. Even the page's own address in a frame gets nothing.
        fake_runtime().post_from_frame(frame, L"{\"id\":3,\"command\":\"watcher_status\"}");
        EXPECT_TRUE(fake_runtime().posted.empty());
    }
    // One message from each of the four frames: they were sent and went unanswered.
    EXPECT_EQ(fake_runtime().frame_messages, 4);
    // A top level that shows anything else than the page.
    for (const std::wstring& top :
         {site() + L"/", std::wstring(L"https://evil.example/"), kOrigin + L".evil.example/",
          std::wstring(L"about:blank"), std::wstring()}) {
        SCOPED_TRACE("top " + platform::utf8_from_wide(top));
        // Changes what the view says it shows, without a navigation. Both calls must then stay
        // without any answer, not even a refusal.
        fake_runtime().source = top;
        EXPECT_EQ(call(3, "watcher_status", nullptr), nullptr);
        EXPECT_EQ(call(4, "event_listen", {{"event", "watcher-event"}}), nullptr);
    }
    // Nothing was subscribed: no event goes out.
    fake_runtime().executed.clear();
    // The event_listen calls above came from foreign pages. Had one of them counted, this would
    // run a script in the view.
    core_->emit("watcher-event", "x");
    EXPECT_TRUE(fake_runtime().executed.empty());

    // A message still in flight from the page when the top level has moved on: the page's
    // origin in the message is not enough.
    fake_runtime().source = L"https://evil.example/";
    // Made by hand so that the two addresses can differ: the message names the page's origin while
    // the view already shows another site.
    auto args = testing::make_fake<testing::FakeMessageArgs>();
    args->source_ = kPage;
    args->message_ = L"{\"id\":5,\"command\":\"watcher_status\"}";
    fake_runtime().posted.clear();
    // Calls the handler the window registered, as the runtime would.
    fake_runtime().on_message->Invoke(fake_runtime().view.Get(), args.Get());
    // One answer comes here, and it is a refusal. Where the message's own address was foreign, in
    // the calls above, nothing was posted.
    ASSERT_EQ(fake_runtime().posted.size(), 1u);
    const auto refused =
        nlohmann::json::parse(platform::utf8_from_wide(fake_runtime().posted.back()));
    EXPECT_TRUE(nlohmann::json::parse(refused["reply"].get<std::string>())["refused"]);
}

TEST_F(WebView2PageViewTest, CloseHidesAndShowBringsTheSamePageBack) {
    open_ready();
    const HWND window = window_->handle();
    // Emptied so that the list compared below starts with the first close.
    fake_runtime().visibility.clear();
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(window)) << "closing never destroys the window";
    EXPECT_FALSE(visible());
    EXPECT_EQ(fake_runtime().closes, 0);
    // Hidden, the runtime may rest the page: no painting, slower timers; its state stays.
    EXPECT_FALSE(fake_runtime().visible);

    // "Afficher" and the left-button release.
    on_tray_menu(TrayAction::show, *core_, app_config().website_url);
    EXPECT_TRUE(visible());
    EXPECT_TRUE(fake_runtime().visible);
    // One from the opening and one from "Afficher".
    EXPECT_EQ(fake_runtime().focus_moves, 2);
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    on_tray_click({MouseEventKind::click, MouseButton::left, ButtonState::up}, *core_);
    EXPECT_TRUE(visible());
    // Two rounds of closing and showing, one by the menu and one by the click, with one report per
    // change and no repeats.
    EXPECT_EQ(fake_runtime().visibility, (std::vector<BOOL>{FALSE, TRUE, FALSE, TRUE}));
    EXPECT_EQ(fake_runtime().navigations.size(), 1u) << "the page is not loaded again";

    // Minimized the same; restored, seen again.
    fake_runtime().visibility.clear();
    ::ShowWindow(window, SW_MINIMIZE);
    // The window itself still counts as visible to the system while minimized, so it is the
    // runtime's own flag that is checked.
    EXPECT_FALSE(fake_runtime().visible);
    ::ShowWindow(window, SW_RESTORE);
    EXPECT_TRUE(fake_runtime().visible);
    // Only the first and last reports are compared: repeats in between, as the system sends its
    // messages, do no harm.
    EXPECT_EQ(fake_runtime().visibility.front(), FALSE);
    EXPECT_EQ(fake_runtime().visibility.back(), TRUE);
    EXPECT_EQ(fake_runtime().navigations.size(), 1u);
}

// Started at logon (--hidden): the page loads behind a window that stays hidden and unfocused
// until "Afficher".
TEST_F(WebView2PageViewTest, StartedHiddenThePageLoadsAndTheWindowWaitsForAfficher) {
    // Static, so the copy outlives the window opened with it. The window is opened directly here
    // because the fixture's open() uses app_config().
    static const AppConfig hidden = [] {
        AppConfig config = app_config();
        config.window.visible = false;
        config.window.focus = false;
        return config;
    }();
    auto opened = WebView2PageView::open(
        hidden, *core_, ShellOptions{}, &fake_create_environment, kUserData,
        [this](std::string why) { failures_.push_back(why); }, [this] { return now_; });
    ASSERT_TRUE(opened) << opened.error();
    window_ = std::move(opened).value();
    core_->attach(window_.get(), window_.get(), &services_);
    fake_runtime().pump();
    ASSERT_TRUE(fake_runtime().view) << "the runtime made no view";
    const HWND window = window_->handle();
    EXPECT_FALSE(::IsWindowVisible(window));
    // Loading must not take the focus from whatever the user is doing at logon.
    EXPECT_EQ(fake_runtime().focus_moves, 0);
    ASSERT_EQ(fake_runtime().navigations.size(), 1u) << "the page loads while hidden";
    EXPECT_EQ(fake_runtime().navigations.front(), kOrigin + L"/");
    EXPECT_TRUE(failures_.empty());

    on_tray_menu(TrayAction::show, *core_, app_config().website_url);
    EXPECT_TRUE(::IsWindowVisible(window));
    // The first focus move of this window's life comes with "Afficher", not with the page.
    EXPECT_EQ(fake_runtime().focus_moves, 1);
}

TEST_F(WebView2PageViewTest, RuntimeRefusalsSayWhyWithTheCode) {
    // The three results stand for the three places the runtime can refuse: create is returned at
    // once by the entry point, environment arrives through the message loop, and controllers holds
    // one result per attempt at the view, in order.
    struct Case {
        const char* name;
        HRESULT create;
        HRESULT environment;
        std::vector<HRESULT> controllers;
        const char* said;  // in the error or the failure report; nullptr: no failure
        // False when open() itself returns the error. True when open() succeeds and the outcome
        // follows through the message loop, which includes the case that ends well.
        bool reported_later;
        int environments;  // asked for in all
    };
    // A Windows error wrapped into a result code: 5023 is 0x139F, which gives the 0x8007139f in
    // the expected text. In the same way "file not found", error 2, gives 0x80070002.
    const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    for (const Case& c : {
             Case{"no runtime",
                  HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                  S_OK,
                  {},
                  "creating the web view's environment failed (0x80070002)",
                  false,
                  1},
             Case{"environment refused",
                  S_OK,
                  E_ACCESSDENIED,
                  {},
                  "creating the web view's environment failed (0x80070005)",
                  true,
                  1},
             Case{"controller refused twice: one retry from a new environment",
                  S_OK,
                  S_OK,
                  {E_FAIL, E_FAIL},
                  "creating the web view's controller failed (0x80004005)",
                  true,
                  2},
             Case{"controller refused once, then made",
                  S_OK,
                  S_OK,
                  {E_FAIL, S_OK},
                  nullptr,
                  true,
                  2},
             Case{"the folder held with other options: no retry",
                  S_OK,
                  S_OK,
                  {invalid_state},
                  "creating the web view's controller failed (0x8007139f)",
                  true,
                  1},
         }) {
        SCOPED_TRACE(c.name);
        core_->attach(nullptr, nullptr, nullptr);
        window_.reset();
        reset_fake_runtime();
        failures_.clear();
        // Set between the reset and the opening; controller_results is used up one attempt at a
        // time, so {E_FAIL, S_OK} fails once and then succeeds.
        fake_runtime().create_result = c.create;
        fake_runtime().environment_result = c.environment;
        fake_runtime().controller_results.assign(c.controllers.begin(), c.controllers.end());
        // The window stays in this local variable and the core is not attached to it: start-up
        // alone decides here whether it shows.
        auto opened = WebView2PageView::open(app_config(), *core_, ShellOptions{},
                                             &fake_create_environment, kUserData,
                                             [this](std::string why) { failures_.push_back(why); });
        if (!c.reported_later) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), c.said);
            // The colour variable is taken back on the failing path too, or later child processes
            // would inherit it.
            EXPECT_EQ(background_variable_now(), L"-");
            continue;
        }
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(failures_.empty()) << "answers come later, through the message loop";
        fake_runtime().pump();
        // Counts the retry. A refused view leads to one more environment, hence 2, while the held
        // folder stays at 1 because asking again would meet the same options.
        EXPECT_EQ(fake_runtime().environments, c.environments);
        const HWND window = opened.value()->handle();
        if (c.said == nullptr) {
            EXPECT_TRUE(failures_.empty());
            EXPECT_TRUE(::IsWindowVisible(window));
        } else {
            // The whole list is compared, so a second report for the retry would fail.
            EXPECT_EQ(failures_, (std::vector<std::string>{c.said})) << "said once";
            EXPECT_FALSE(::IsWindowVisible(window));
        }
        EXPECT_EQ(background_variable_now(), L"-");
        // Ended within the case, with its last answers delivered, so nothing reaches the next
        // case's runtime.
        opened.value().reset();
        fake_runtime().pump();
    }
}

// A runtime that takes the request and never answers: the page goes to the browser after a
// bounded time (the window's timer, fired here by hand), and an answer that comes after that
// is dropped.
TEST_F(WebView2PageViewTest, ARuntimeThatNeverAnswersIsNotWaitedForForever) {
    // One step is silent per round while the other answers normally, so both waits are covered by
    // the same limit.
    for (const bool environment_step : {true, false}) {
        SCOPED_TRACE(environment_step ? "the environment never comes" : "the view never comes");
        core_->attach(nullptr, nullptr, nullptr);
        window_.reset();
        reset_fake_runtime();
        failures_.clear();
        fake_runtime().environment_answers = !environment_step;
        fake_runtime().controller_answers = environment_step;
        // Not open_ready(), which insists on a view that never comes here.
        open();
        fake_runtime().pump();
        EXPECT_TRUE(failures_.empty());
        EXPECT_FALSE(visible());
        ::SendMessageW(window_->handle(), WM_TIMER, kStartTimer, 0);
        // The timer message sent above takes the place of the 30 s wait.
        EXPECT_EQ(failures_,
                  (std::vector<std::string>{"the web view's runtime did not answer within 30 s"}));
        EXPECT_FALSE(visible());
        EXPECT_EQ(background_variable_now(), L"-");

        // The runtime wakes up at last: nothing shows, and its view is closed.
        if (environment_step) {
            // The fake runtime kept the completion handler it was given. Calling it now is the
            // late answer, and the window must not go on to ask for a view.
            fake_runtime().environment = testing::make_fake<testing::FakeEnvironment>();
            fake_runtime().held_environment->Invoke(S_OK, fake_runtime().environment.Get());
            EXPECT_EQ(fake_runtime().controllers, 0);
        } else {
            // A late view does exist and belongs to somebody, so it has to be closed, once, and
            // must not load the page.
            fake_runtime().new_view();
            fake_runtime().held_controller->Invoke(S_OK, fake_runtime().controller.Get());
            EXPECT_EQ(fake_runtime().closes, 1);
            EXPECT_TRUE(fake_runtime().navigations.empty());
        }
        EXPECT_FALSE(visible());
        // Still the one report from the timer; the late answer adds none.
        EXPECT_EQ(failures_.size(), 1u);
    }
}

// The window goes while the runtime is still making its view: the runtime answers E_ABORT, or
// answers after the window is gone, and nobody is there to hear it.
TEST_F(WebView2PageViewTest, AnswersAfterTheWindowIsGoneFindNobody) {
    open();
    // One answer only, which stops the start halfway, with the view asked for and not yet
    // delivered.
    ASSERT_TRUE(fake_runtime().step());  // the environment: the window asks for its view
    EXPECT_EQ(fake_runtime().controllers, 1);
    core_->attach(nullptr, nullptr, nullptr);
    window_.reset();
    fake_runtime().pump();  // the view's answer: E_ABORT, its window being gone
    EXPECT_TRUE(failures_.empty());
    // No view was ever handed over, so there is none to close.
    EXPECT_EQ(fake_runtime().closes, 0);

    // The same with the environment's answer still waiting.
    reset_fake_runtime();
    open();
    core_->attach(nullptr, nullptr, nullptr);
    window_.reset();
    fake_runtime().pump();
    // The environment's answer came after the window had gone, and nothing asked it for a view.
    EXPECT_EQ(fake_runtime().controllers, 0);
    EXPECT_TRUE(failures_.empty());
}

TEST_F(WebView2PageViewTest, ARendererThatEndsHasThePageLoadedAgain) {
    for (const auto kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                            COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE}) {
        SCOPED_TRACE(static_cast<int>(kind));
        core_->attach(nullptr, nullptr, nullptr);
        window_.reset();
        reset_fake_runtime();
        open_ready();
        ASSERT_TRUE(call(1, "event_listen", {{"event", "watcher-event"}}).is_object());
        fake_runtime().fail_process(kind);
        fake_runtime().pump();
        // The first load and the reload, in the same view.
        EXPECT_EQ(fake_runtime().navigations, (std::vector<std::wstring>{kPage, kPage}));
        EXPECT_EQ(fake_runtime().source, kPage);
        EXPECT_EQ(fake_runtime().environments, 1) << "the same view";
        EXPECT_TRUE(visible());
        EXPECT_TRUE(failures_.empty());
        // The old document's subscriptions went with it.
        fake_runtime().executed.clear();
        // The page subscribed before its renderer ended. The reloaded document has not asked
        // again, so a script run here would be a subscription carried over by mistake.
        core_->emit("watcher-event", "x");
        EXPECT_TRUE(fake_runtime().executed.empty());
        // The new one is heard as before.
        EXPECT_TRUE(call(2, "watcher_status", nullptr).is_object());
    }
    // Other processes are the runtime's to start again.
    for (const auto kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
                            COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
                            COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // These cases share the view left by the loop above, so its navigations are emptied each
        // time. The page must not be loaded again for any of them.
        fake_runtime().navigations.clear();
        fake_runtime().fail_process(kind);
        fake_runtime().pump();
        EXPECT_TRUE(fake_runtime().navigations.empty());
        EXPECT_EQ(fake_runtime().environments, 1);
        EXPECT_TRUE(failures_.empty());
    }
}

TEST_F(WebView2PageViewTest, ABrowserProcessThatEndsHasTheViewMadeAgainInTheSameWindow) {
    open_ready();
    const HWND window = window_->handle();
    fake_runtime().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    fake_runtime().pump();
    // The first environment and the one made after the end; the view count goes up with it.
    EXPECT_EQ(fake_runtime().environments, 2);
    EXPECT_EQ(fake_runtime().controllers, 2);
    EXPECT_EQ(fake_runtime().controller_parent, window);
    EXPECT_EQ(fake_runtime().navigations, (std::vector<std::wstring>{kPage, kPage}));
    EXPECT_EQ(fake_runtime().used_after_close, 0) << "the closed view is never used";
    EXPECT_EQ(fake_runtime().settings.at(L"AreDevToolsEnabled"), FALSE) << "the new view's";
    // Two records per start, as in the colour test: the second start sets the variable again for
    // both of its steps.
    EXPECT_EQ(fake_runtime().background_variable.size(), 4u);
    EXPECT_EQ(fake_runtime().background_variable.back(),
              runtime_colour(app_config().window.background));
    EXPECT_TRUE(visible());
    EXPECT_TRUE(failures_.empty());
    EXPECT_TRUE(call(1, "watcher_status", nullptr).is_object()) << "the new page is heard";

    // Past a minute, once more; then a second end within the minute gives the page to the
    // browser, with one line.
    now_ += kRecoveryWindow + std::chrono::seconds(1);
    fake_runtime().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    fake_runtime().pump();
    EXPECT_EQ(fake_runtime().environments, 3);
    EXPECT_TRUE(failures_.empty());
    // Counted from the latest end: 59 seconds after it is too soon, although the first end is well
    // over a minute back.
    now_ += std::chrono::seconds(59);
    fake_runtime().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    fake_runtime().pump();
    // Still 3: no fourth attempt is made, and the failure is reported instead.
    EXPECT_EQ(fake_runtime().environments, 3);
    EXPECT_EQ(
        failures_,
        (std::vector<std::string>{"the web view's browser process ended twice within a minute"}));
    EXPECT_FALSE(visible());
    EXPECT_EQ(fake_runtime().used_after_close, 0);
    // "Afficher" never shows the dead window.
    on_tray_menu(TrayAction::show, *core_, app_config().website_url);
    EXPECT_FALSE(visible());
}

TEST_F(WebView2PageViewTest, AfficherWhileTheViewIsMadeAgainWaitsForIt) {
    open_ready();
    ::SendMessageW(window_->handle(), WM_CLOSE, 0, 0);
    // Turned off after the opening, so it is the second environment that stays away.
    fake_runtime().environment_answers = false;
    fake_runtime().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    fake_runtime().pump();
    // The wish to show is kept while there is nothing to show, and carried out when the view
    // arrives.
    on_tray_menu(TrayAction::show, *core_, app_config().website_url);
    EXPECT_FALSE(visible()) << "no empty frame while the view is being made";
    fake_runtime().environment = testing::make_fake<testing::FakeEnvironment>();
    fake_runtime().held_environment->Invoke(S_OK, fake_runtime().environment.Get());
    // The environment was released by hand above; the view's answer still comes through the
    // message loop.
    fake_runtime().pump();
    EXPECT_TRUE(visible());
    EXPECT_TRUE(fake_runtime().visible);
    // One from the opening and one from the postponed "Afficher".
    EXPECT_EQ(fake_runtime().focus_moves, 2);
    EXPECT_EQ(fake_runtime().used_after_close, 0);
}

// Links: a user's link to the web goes to the user's browser; nothing else opens, and no window
// of the runtime's own ever appears.
TEST_F(WebView2PageViewTest, LinksThatLeaveTheSiteOpenInTheBrowser) {
    open_ready();
    const std::string elsewhere = "https://example.org/rules?x=1";
    struct NewWindowCase {
        const char* name;
        std::string uri;
        // Whether the runtime says a user's action caused the request. The same address opens with
        // it and is dropped without it.
        bool user;
        bool opened;
    };
    for (const NewWindowCase& c : {
             NewWindowCase{"a link with target=_blank", elsewhere, true, true},
             NewWindowCase{"the site's own address", platform::utf8_from_wide(site()) + "/a", true,
                           true},
             NewWindowCase{"plain http", "http://example.org/", true, true},
             NewWindowCase{"window.open by script", elsewhere, false, false},
             NewWindowCase{"a file", "file:///C:/Windows/win.ini", true, false},
             NewWindowCase{"a protocol handler", "ms-settings:privacy", true, false},
             NewWindowCase{"javascript", "javascript:alert(1)", true, false},
         }) {
        SCOPED_TRACE(c.name);
        services_.opened.clear();
        const auto outcome = fake_runtime().new_window(platform::wide_from_utf8(c.uri), c.user);
        // Holds for every case, opened or not: a request left unhandled would make the runtime
        // open a window of its own.
        EXPECT_TRUE(outcome.handled);
        EXPECT_FALSE(outcome.runtime_window);
        // The address arrives unchanged, query included, and once.
        EXPECT_EQ(services_.opened,
                  c.opened ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
    }
    struct FrameCase {
        const char* name;
        std::wstring uri;
        bool user;
        // Whether the frame itself may go there. With opened it gives three outcomes: stay in the
        // frame, go to the browser, or neither, as for a file or the packaged page. No case does
        // both.
        bool allowed;
        bool opened;
    };
    for (const FrameCase& c : {
             FrameCase{"the site's own page", site() + L"/standings", true, true, false},
             FrameCase{"the site by script", site() + L"/", false, true, false},
             FrameCase{"a link to another site", L"https://example.org/rules", true, false, true},
             FrameCase{"an embed the site loads", L"https://video.example/embed/1", false, true,
                       false},
             FrameCase{"the packaged page inside a frame", kPage, false, false, false},
             FrameCase{"a link to a file", L"file:///C:/Windows/win.ini", true, false, false},
             FrameCase{"a blank frame", L"about:blank", false, true, false},
         }) {
        SCOPED_TRACE(c.name);
        services_.opened.clear();
        EXPECT_EQ(fake_runtime().frame_navigate(c.uri, c.user), c.allowed);
        EXPECT_EQ(services_.opened, c.opened
                                        ? std::vector<std::string>{platform::utf8_from_wide(c.uri)}
                                        : std::vector<std::string>{});
    }
    EXPECT_TRUE(fake_runtime().runtime_windows.empty());
    EXPECT_EQ(fake_runtime().source, kPage) << "the page itself never moves";
}

TEST_F(WebView2PageViewTest, PermissionsAreDeniedAndDownloadsRefused) {
    open_ready();
    for (const auto kind :
         {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, COREWEBVIEW2_PERMISSION_KIND_CAMERA,
          COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
          COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Asked in the name of the site itself, which gets no exception.
        EXPECT_EQ(fake_runtime().permission(kind, site() + L"/"),
                  COREWEBVIEW2_PERMISSION_STATE_DENY);
    }
    const auto download = fake_runtime().download(site() + L"/export.csv");
    // Delivered means a handler of the program was there to hear it. Cancelling stops the
    // transfer, and marking it handled keeps the runtime's own display away.
    EXPECT_TRUE(download.delivered);
    EXPECT_TRUE(download.cancelled);
    EXPECT_TRUE(download.handled) << "no download bubble either";

    // A runtime without the download event still gets its view.
    core_->attach(nullptr, nullptr, nullptr);
    window_.reset();
    reset_fake_runtime();
    // Set before the opening, when the window looks for the download event and has to do without
    // it.
    fake_runtime().view_version = 1;
    open_ready();
    EXPECT_TRUE(failures_.empty());
    EXPECT_TRUE(visible());
    EXPECT_FALSE(fake_runtime().download(site() + L"/export.csv").delivered);
}

// Sizes are logical pixels: at 150 % the inside is one and a half times as many pixels, the
// frame the system's at that DPI; a move to a monitor of another scale takes the system's
// suggested rectangle.
TEST_F(WebView2PageViewTest, SizedForTheMonitorsDpi) {
    for (const UINT dpi : {96u, 120u, 144u, 192u}) {
        SCOPED_TRACE(dpi);
        // Taking away the frame around an empty inside leaves the inside alone. At 120 DPI that is
        // 1750 × 1125 and at 144 DPI 2100 × 1350; all four scales divide evenly, so rounding plays
        // no part.
        const SIZE inner = outer_size_for_dpi(1400, 900, WS_OVERLAPPEDWINDOW, 0, dpi);
        const SIZE frame = outer_size_for_dpi(0, 0, WS_OVERLAPPEDWINDOW, 0, dpi);
        EXPECT_EQ(inner.cx - frame.cx, static_cast<LONG>(1400 * dpi / 96));
        EXPECT_EQ(inner.cy - frame.cy, static_cast<LONG>(900 * dpi / 96));
    }
    open_ready();
    const HWND window = window_->handle();
    // Left, top, then right and bottom written as position plus size: 980 × 700 at (20, 30). The
    // message carries 144 DPI, that is 150 %, with a pointer to this rectangle.
    RECT suggested{20, 30, 20 + 980, 30 + 700};
    ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144),
                   reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    ::GetWindowRect(window, &now);
    EXPECT_EQ(now.left, suggested.left);
    EXPECT_EQ(now.top, suggested.top);
    EXPECT_EQ(now.right, suggested.right);
    EXPECT_EQ(now.bottom, suggested.bottom);
    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(fake_runtime().bounds.right, client.right) << "the view follows";
    EXPECT_EQ(fake_runtime().bounds.bottom, client.bottom);
}

// The whole start-up over a back end whose web view is the stand-in: when the runtime refuses or
// never answers, the page goes to the browser panel and "Afficher" opens it there.
class StandInBackend final : public DesktopBackend {
  public:
    // Posts through the window that prepare() binds, so tasks run from the message loop here and
    // not at once as with run_now.
    PostToUi poster() override { return post_to_ui; }
    Result<bool> claim_session(const AppConfig&) override { return true; }
    Status prepare(const AppConfig&, const ShellOptions&) override {
        // A message-only window of a system class needs no class registration. It exists just to
        // receive the message that says tasks are waiting.
        window_ = ::CreateWindowExW(0, L"STATIC", L"ui", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    nullptr, nullptr);
        if (window_ == nullptr) return Error{"no message window"};
        ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure));
        // After the procedure is replaced: a task message that arrived earlier would go to the
        // system class, which knows nothing of it.
        bind_ui_thread(window_);
        return success();
    }
    Result<int> run_loop(std::function<void()> activated) override {
        // The order is the scenario: start, let the runtime answer or stay silent, let the time
        // run out, then press "Afficher". The main window may already be gone by the timer step,
        // hence the check on its handle.
        activated();
        fake_runtime().pump();
        // The runtime's time is up: the window's own timer, as it would fire.
        if (const HWND main = ::FindWindowW(kMainWindowClass, nullptr); main != nullptr) {
            ::SendMessageW(main, WM_TIMER, kStartTimer, 0);
        }
        if (tray_ != nullptr) tray_->show_main_window();
        // Posted before the loop starts, yet the loop still does its work: the system hands out
        // the quit message after the other posted ones, so waiting tasks run first.
        exit(0);
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
        // The quit message carries the code given to exit(), here 0.
        return static_cast<int>(message.wParam);
    }
    Result<std::unique_ptr<PageView>> open_page_view(const AppConfig& config, ShellCore& core,
                                                     const ShellOptions& options,
                                                     PageViewFailed failed) override {
        // No clock is passed, unlike in the fixture, because no case here depends on moving the
        // time.
        auto window = WebView2PageView::open(config, core, options, &fake_create_environment,
                                             kUserData, std::move(failed));
        if (!window) return Error{window.error()};
        return std::unique_ptr<PageView>(std::move(window).value());
    }
    Status create_tray(const AppConfig&, TrayActions& actions) override {
        // Borrowed, not owned: run_loop() uses it to press "Afficher", and release() forgets it.
        tray_ = &actions;
        return success();
    }
    void open_url(std::string_view url) override { opened.emplace_back(url); }
    void set_tray_tooltip(const std::string&) override {}
    void notify(const Notification&) override {}
    void exit(int code) override { ::PostQuitMessage(code); }
    void release() override {
        // The early return lets this be called when prepare() made no window, or a second time.
        // The thread is unbound before the window goes, so no task is posted to a window that no
        // longer exists.
        tray_ = nullptr;
        if (window_ == nullptr) return;
        unbind_ui_thread();
        ::DestroyWindow(window_);
        window_ = nullptr;
    }

    std::vector<std::string> opened;

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // Runs the tasks queued by post_to_ui, on the thread that owns the window.
        if (message == kRunTasksMessage) {
            run_ui_tasks();
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    HWND window_ = nullptr;
    TrayActions* tray_ = nullptr;
};

// Each case breaks the runtime in its own way and must end alike: a normal exit, no fatal message,
// and one local address opened in the browser.
TEST(WebViewFallback, TheBrowserPanelTakesThePageWhenTheRuntimeFails) {
    struct Case {
        const char* name;
        std::function<void(FakeRuntime&)> runtime;
    };
    for (const Case& c : {
             Case{"the controller refused twice",
                  [](FakeRuntime& r) {
                      // Two refusals, because a single one is made good by the retry.
                      r.controller_results = {E_FAIL, E_FAIL};
                  }},
             Case{"the environment never answers",
                  [](FakeRuntime& r) { r.environment_answers = false; }},
             Case{"the controller never answers",
                  [](FakeRuntime& r) { r.controller_answers = false; }},
         }) {
        SCOPED_TRACE(c.name);
        reset_fake_runtime();
        // After the reset and before run_shell(), which goes through the whole life of the program
        // in one call.
        c.runtime(fake_runtime());
        StandInBackend backend;
        std::vector<std::string> fatal;
        const int status = run_shell(backend, ShellOptions{},
                                     [&fatal](const std::string& text) { fatal.push_back(text); });
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(fatal.empty());
        // One opening in all, although the runtime's failure and "Afficher" both happen in the
        // run.
        ASSERT_EQ(backend.opened.size(), 1u);
        // Searching backwards from position 0 can match only at the start. The port after the
        // colon is left open.
        EXPECT_EQ(backend.opened[0].rfind("http://127.0.0.1:", 0), 0u) << backend.opened[0];
    }
    // The fake runtime is shared by the process, so the last case's behaviour is not left behind
    // for other tests.
    reset_fake_runtime();
}

}  // namespace
}  // namespace zorvex::shell::win32
