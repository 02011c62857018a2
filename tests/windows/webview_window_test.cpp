// The window "main" on WebView2, driven through a stand-in runtime written from the SDK's
// interfaces (fake_webview2.hpp) in place of the loader's entry point. Runs under Wine, which has
// no WebView2 runtime: what is checked here is the program's side of every contract.

#include "webview_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fake_webview2.hpp"
#include "ui_thread.hpp"
#include "zorvex/config/wide_text.hpp"
#include "zorvex/control/commands.hpp"
#include "zorvex/shell/desktop_backend.hpp"
#include "zorvex/shell/event_script.hpp"
#include "zorvex/shell/identity.hpp"

namespace zorvex::shell::win32 {
namespace {

using testing::fake_create_environment;
using testing::fake_runtime;
using testing::FakeRuntime;
using testing::reset_fake_runtime;

const std::wstring kOrigin = config::wide_from_utf8(kWebViewOrigin);
const std::wstring kUserData = L"C:\\users\\player\\AppData\\Local\\zorvex-client\\WebView2";

// Built on the first call and kept until the process ends, so the references handed to the core
// and to each window outlive them. A configuration that cannot be built throws its own error text;
// the static then stays unset and the next call tries again.
const AppConfig& app_config() {
    static const AppConfig config = [] {
        auto built = build_app_config(build_settings());
        if (!built) throw std::runtime_error(built.error());
        return std::move(built).value();
    }();
    return config;
}

// Runs tasks at once: these tests run on one thread and never post from another.
void run_now(std::function<void()> task) {
    task();
}

class WebViewWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_fake_runtime();
        // The document the top level reports as showing. The bridge looks at it as well as at the
        // sender of a message, so it has to be the page itself for a call to be allowed.
        fake_runtime().source = kOrigin + L"/";
        auto state = std::make_shared<control::RuntimeState>();
        sink_ = std::make_shared<UiEventSink>(run_now);
        commands_ = std::make_shared<control::WatcherCommands>(state, sink_);
        core_.emplace(app_config(), commands_, run_now);
    }
    void TearDown() override {
        // The core was given bare pointers to the window, so it is detached before the window is
        // destroyed. The commands are shut down after that, while the core still exists.
        if (core_) core_->attach(nullptr, nullptr, nullptr);
        window_.reset();
        if (commands_) commands_->shutdown();
        reset_fake_runtime();
    }

    // Opens the window and lets the runtime complete both steps.
    void open_ready(const ShellOptions& options = {}) {
        // The creation as the window asks for it, before the system fits it to the screen.
        HHOOK hook = ::SetWindowsHookExW(WH_CBT, &on_cbt, nullptr, ::GetCurrentThreadId());
        auto opened = WebViewWindow::open(app_config(), *core_, options, &fake_create_environment,
                                          kUserData, [this](std::string why) { failure_ = why; });
        ASSERT_TRUE(opened) << opened.error();
        window_ = std::move(opened).value();
        // The window is created inside open, so the hook is needed no longer than that call.
        if (hook != nullptr) ::UnhookWindowsHookEx(hook);
        // The order matters: the controller is asked for only once the environment exists. The
        // core is attached after both, when the page view is ready for use.
        fake_runtime().complete_environment();
        fake_runtime().complete_controller();
        core_->attach(window_.get(), window_.get(), nullptr);
    }

    // Static because the system takes a plain function pointer, which is also why the result goes
    // to a static member. At HCBT_CREATEWND the window has its class, but its size is still the
    // one passed to the creating call.
    static LRESULT CALLBACK on_cbt(int code, WPARAM wparam, LPARAM lparam) {
        if (code == HCBT_CREATEWND) {
            const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
            wchar_t name[64] = {};
            ::GetClassNameW(reinterpret_cast<HWND>(wparam), name, 64);
            // Other windows created on this thread pass through here too, so the class name picks
            // out the main one. The structure is copied because the system's own is gone after the
            // hook; the pointers inside the copy are not to be followed later, and the tests read
            // just cx and cy.
            if (std::wstring(name) == kMainWindowClass) created_ = *create;
        }
        // The result matters: a non-zero value from this hook would cancel the creation of the
        // window.
        return ::CallNextHookEx(nullptr, code, wparam, lparam);
    }

    // The page's call through the relay; the answer the page receives, as {id, reply}.
    nlohmann::json call(int id, const std::string& command, const nlohmann::json& args,
                        const std::wstring& from) {
        // Cleared first, so that whatever is found below was posted in answer to this call and not
        // to an earlier one.
        fake_runtime().posted.clear();
        const nlohmann::json message = {{"id", id}, {"command", command}, {"args", args}};
        fake_runtime().message(from, config::wide_from_utf8(message.dump()));
        // A null value stands for silence. Tests compare with nullptr to prove that no answer was
        // sent, which differs from a refusal: a refusal is an object with an id and a reply.
        if (fake_runtime().posted.empty()) return nullptr;
        return nlohmann::json::parse(config::utf8_from_wide(fake_runtime().posted.back()));
    }

    std::shared_ptr<UiEventSink> sink_;
    std::shared_ptr<control::WatcherCommands> commands_;
    std::optional<ShellCore> core_;
    std::unique_ptr<WebViewWindow> window_;
    std::optional<std::string> failure_;
    static inline std::optional<CREATESTRUCTW> created_;
};

TEST_F(WebViewWindowTest, WindowMainAsConfigured) {
    open_ready();
    const HWND window = window_->handle();
    ASSERT_NE(window, nullptr);

    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    EXPECT_EQ(config::utf8_from_wide(title), window_title(app_config().website_url));
    // Position 0 means that the title begins with this text. The three escaped bytes are the em
    // dash in UTF-8.
    EXPECT_EQ(config::utf8_from_wide(title).find("Zorvex Stats \xE2\x80\x94 "), 0u);

    // 1400 × 900 inside the frame; a screen too small for it (Wine's null display is 1024 × 768)
    // has the system keep the window within it, as it does for every window.
    RECT asked{0, 0, 1400, 900};
    ::AdjustWindowRectEx(&asked, WS_OVERLAPPEDWINDOW, FALSE, 0);
    RECT outer{};
    ::GetWindowRect(window, &outer);
    // AdjustWindowRectEx grows the rectangle outwards, so its left and top turn negative and a
    // size is always right minus left. With a frame of 8 pixels on each side, -8 to 1408 gives
    // 1416. The expected value is the smaller of that and the largest size the system allows.
    EXPECT_EQ(outer.right - outer.left,
              std::min<LONG>(asked.right - asked.left, ::GetSystemMetrics(SM_CXMAXTRACK)));
    EXPECT_EQ(outer.bottom - outer.top,
              std::min<LONG>(asked.bottom - asked.top, ::GetSystemMetrics(SM_CYMAXTRACK)));
    // What the window asked the system for: that inner size.
    ASSERT_TRUE(created_.has_value());
    EXPECT_EQ(created_->cx, asked.right - asked.left);
    EXPECT_EQ(created_->cy, asked.bottom - asked.top);
    // Sizes are of the inside of the frame.
    window_->set_size(960, 640);
    RECT client{};
    ::GetClientRect(window, &client);
    // A client rectangle starts at 0,0, so these differences are the size inside the frame:
    // set_size has to add the frame before it resizes the window.
    EXPECT_EQ(client.right - client.left, 960);
    EXPECT_EQ(client.bottom - client.top, 640);
    // The view fills the window.
    EXPECT_EQ(fake_runtime().bounds.right, client.right);
    EXPECT_EQ(fake_runtime().bounds.bottom, client.bottom);

    // Sent by hand with every field at zero, so the minimum compared below has to come from the
    // window's own handling of the message.
    MINMAXINFO limits{};
    ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT least{0, 0, 900, 600};
    ::AdjustWindowRectEx(&least, WS_OVERLAPPEDWINDOW, FALSE, 0);
    // The system limits the outer size, while the configured minimum of 900 × 600 is an inner one;
    // the frame is therefore added before comparing.
    EXPECT_EQ(limits.ptMinTrackSize.x, least.right - least.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, least.bottom - least.top);

    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME) << "resizable";
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);

    EXPECT_NE(::SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0) << "the application icon";
    EXPECT_NE(::SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);

    // Visible and focused at start, with the zoom shortcuts off.
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_TRUE(fake_runtime().visible);
    // Counts the times focus was moved into the view. One comes from the opening, so later tests
    // expect 2 after the first "show".
    EXPECT_EQ(fake_runtime().focus_moves, 1);
    EXPECT_FALSE(fake_runtime().zoom_control);
    EXPECT_EQ(fake_runtime().controller_parent, window);

    // Painted in the page's own colour before the page's first frame.
    const std::string& colour = app_config().window.background;
    const COREWEBVIEW2_COLOR painted = fake_runtime().background;
    EXPECT_EQ(painted.A, 255);
    // The colour is text of the form #rrggbb, read two hexadecimal digits at a time after the
    // sign. For example, #1a2b3c gives 26, 43 and 60.
    EXPECT_EQ(painted.R, std::stoi(colour.substr(1, 2), nullptr, 16));
    EXPECT_EQ(painted.G, std::stoi(colour.substr(3, 2), nullptr, 16));
    EXPECT_EQ(painted.B, std::stoi(colour.substr(5, 2), nullptr, 16));

    EXPECT_EQ(fake_runtime().user_data_folder, kUserData);
}

TEST_F(WebViewWindowTest, ThePackagedPageOnItsPrivateOrigin) {
    open_ready();
    EXPECT_EQ(fake_runtime().navigated, kOrigin + L"/");
    ASSERT_EQ(fake_runtime().filters.size(), 1u);
    // WebView2 raises its resource event just for addresses that match a registered filter. This
    // pattern covers each path below the origin, and the context below covers every kind of
    // resource, scripts and styles as well as documents.
    EXPECT_EQ(fake_runtime().filters[0].first, kOrigin + L"/*");
    EXPECT_EQ(fake_runtime().filters[0].second, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // The page's API and the relay, which is told the origin it serves.
    ASSERT_EQ(fake_runtime().scripts.size(), 2u);
    EXPECT_NE(fake_runtime().scripts[0].find(L"Object.defineProperty(window, \"zorvex\""),
              std::wstring::npos);
    EXPECT_NE(fake_runtime().scripts[1].find(L"chrome?.webview"), std::wstring::npos);
    // The quotation marks are part of the search, so the script must hold exactly this origin as a
    // string, with no slash or path after it.
    EXPECT_NE(fake_runtime().scripts[1].find(L"\"" + kOrigin + L"\""), std::wstring::npos);

    // The top level stays on the page.
    EXPECT_TRUE(fake_runtime().navigate(kOrigin + L"/"));
    EXPECT_FALSE(fake_runtime().navigate(config::wide_from_utf8(app_config().website_url) + L"/"));
    // This address begins with the page's origin but names another host. A comparison by bare
    // prefix would let it through; the slash after the host has to be part of the check.
    EXPECT_FALSE(fake_runtime().navigate(kOrigin + L".evil.example/"));
}

TEST_F(WebViewWindowTest, DevelopmentServerInPlaceOfThePackagedPage) {
    // Replaces the packaged address set by SetUp, since the bridge compares the top-level document
    // with the origin being served.
    fake_runtime().source = L"http://localhost:5173/";
    ShellOptions options;
    options.dev_server = true;
    open_ready(options);
    EXPECT_EQ(fake_runtime().navigated, L"http://localhost:5173/");
    EXPECT_TRUE(fake_runtime().filters.empty()) << "nothing is served from memory";
    EXPECT_NE(fake_runtime().scripts[1].find(L"\"http://localhost:5173\""), std::wstring::npos);
    const auto answered = call(1, "watcher_status", nullptr, L"http://localhost:5173/");
    ASSERT_TRUE(answered.is_object());
    // The served origin is swapped, not extended: with the development server in use, a message
    // from the packaged origin gets no answer at all.
    EXPECT_EQ(call(2, "watcher_status", nullptr, kOrigin + L"/"), nullptr);
}

TEST_F(WebViewWindowTest, EveryPackagedAnswerCarriesTheContentPolicy) {
    open_ready();
    // The line break is part of the searched text, so a policy that is cut short or has something
    // added at its end does not match.
    const std::wstring policy = L"Content-Security-Policy: " +
                                config::wide_from_utf8(app_config().content_policy) + L"\r\n";
    struct Case {
        const wchar_t* path;
        int status;
        const char* asset;  // nullptr: not a packaged file
        const wchar_t* type;
    };
    // The query and the fragment are dropped before the lookup: "/index.html?x=1" yields the same
    // asset as "/". An unknown path still gets an answer, a 404 in plain text, and that answer
    // must carry the policy too.
    for (const Case& c :
         {Case{L"/", 200, "/", L"text/html"}, Case{L"/index.html?x=1", 200, "/", L"text/html"},
          Case{L"/assets/main.js", 200, "/assets/main.js", L"text/javascript"},
          Case{L"/assets/style.css#top", 200, "/assets/style.css", L"text/css"},
          Case{L"/secret.txt", 404, nullptr, L"text/plain"}}) {
        SCOPED_TRACE(config::utf8_from_wide(c.path));
        ASSERT_TRUE(fake_runtime().request(kOrigin + c.path));
        EXPECT_EQ(fake_runtime().response_status, c.status);
        // The last header may come without a line break; adding one lets the policy match wherever
        // it stands in the list.
        const std::wstring headers = fake_runtime().response_headers + L"\r\n";
        EXPECT_NE(headers.find(policy), std::wstring::npos) << config::utf8_from_wide(headers);
        // Matched without the line end, so a charset may follow the type.
        EXPECT_NE(headers.find(std::wstring(L"Content-Type: ") + c.type), std::wstring::npos);
        if (c.asset != nullptr) {
            EXPECT_EQ(fake_runtime().response_body, app_config().find_asset(c.asset)->body);
        }
    }
    // Another origin's request is not the program's to answer.
    EXPECT_FALSE(fake_runtime().request(L"https://app.zorvex.invalid.evil.example/"));
}

TEST_F(WebViewWindowTest, BridgeAnswersAndRefusesWithThePagesTexts) {
    open_ready();
    const std::wstring page = kOrigin + L"/";

    const auto allowed = call(7, "watcher_status", nullptr, page);
    ASSERT_TRUE(allowed.is_object());
    EXPECT_EQ(allowed["id"], 7);
    // The reply is JSON text held as a string inside the JSON message, hence the second parse.
    EXPECT_EQ(nlohmann::json::parse(allowed["reply"].get<std::string>()),
              (nlohmann::json{{"ok", true}, {"value", "stopped"}}));

    // The unknown name gets the same form of refusal as the others, so the page learns nothing
    // from the text about which commands exist.
    for (const char* command : {"window_hide", "event_emit", "app_name", "no_such_thing"}) {
        SCOPED_TRACE(command);
        const auto refused = call(8, command, nlohmann::json::object(), page);
        ASSERT_TRUE(refused.is_object());
        EXPECT_EQ(refused["id"], 8);
        EXPECT_EQ(
            nlohmann::json::parse(refused["reply"].get<std::string>()),
            (nlohmann::json{{"ok", false},
                            {"refused", true},
                            {"error", std::string("Command ") + command + " not allowed by ACL"}}));
    }
    EXPECT_TRUE(::IsWindowVisible(window_->handle())) << "a refused call has no effect";
}

TEST_F(WebViewWindowTest, EventsReachThePageThatListens) {
    open_ready();
    const auto listened = call(1, "event_listen", {{"event", "watcher-event"}}, kOrigin + L"/");
    ASSERT_TRUE(listened.is_object());
    EXPECT_TRUE(nlohmann::json::parse(listened["reply"].get<std::string>())["ok"]);

    // Drops scripts run before this point, so the count below covers the two emits alone.
    fake_runtime().executed.clear();
    core_->emit("watcher-event", "\xE2\x9C\x85 sent a-b-c");
    core_->emit("tray-action", "start_watcher");  // nobody listens for it
    // Two events were emitted and one script ran: the event without a listener is dropped before
    // it reaches the view.
    ASSERT_EQ(fake_runtime().executed.size(), 1u);
    EXPECT_EQ(config::utf8_from_wide(fake_runtime().executed[0]),
              event_delivery_script("watcher-event", "\xE2\x9C\x85 sent a-b-c"));
}

TEST_F(WebViewWindowTest, FramesAndOtherOriginsGetNothing) {
    open_ready();
    for (const std::wstring& from :
         {config::wide_from_utf8(app_config().website_url) + L"/",
          std::wstring(L"https://evil.example/"), kOrigin + L".evil.example/",
          std::wstring(L"about:blank"), std::wstring()}) {
        SCOPED_TRACE(config::utf8_from_wide(from));
        // Neither call gets even a refusal. The second one also tries to subscribe, which the emit
        // after the loop shows to have had no effect.
        EXPECT_EQ(call(3, "watcher_status", nullptr, from), nullptr);
        EXPECT_EQ(call(4, "event_listen", {{"event", "watcher-event"}}, from), nullptr);
    }
    // Nothing was subscribed: no event goes out.
    fake_runtime().executed.clear();
    core_->emit("watcher-event", "x");
    EXPECT_TRUE(fake_runtime().executed.empty());

    // The top level showing another document: the page's origin in the message is not enough.
    fake_runtime().source = L"https://evil.example/";
    const auto refused = call(5, "watcher_status", nullptr, kOrigin + L"/");
    ASSERT_TRUE(refused.is_object());
    // Here an answer does arrive, unlike in the loop above: the message names the right origin and
    // is taken in, and the call is then refused because the top level shows something else.
    EXPECT_TRUE(nlohmann::json::parse(refused["reply"].get<std::string>())["refused"]);
}

TEST_F(WebViewWindowTest, CloseHidesAndShowBringsTheSamePageBack) {
    open_ready();
    const HWND window = window_->handle();
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(window)) << "closing never destroys the window";
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_FALSE(fake_runtime().closed);

    // "Afficher" and the left-button release.
    fake_runtime().navigated.clear();
    on_tray_menu("show", *core_, app_config().website_url);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ(fake_runtime().focus_moves, 2);
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    // The window was hidden again just before, so this check rests on the click and not on the
    // menu's "show".
    on_tray_click({MouseEventKind::click, MouseButton::left, ButtonState::up}, *core_);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_TRUE(fake_runtime().navigated.empty()) << "the page is not loaded again";
}

// Started at logon (--hidden): the page loads behind a window that stays hidden and unfocused
// until "Afficher".
TEST_F(WebViewWindowTest, StartedHiddenThePageLoadsAndTheWindowWaitsForAfficher) {
    // Static so that it outlives the window opened with it. The core keeps the usual
    // configuration; the window alone is told to start hidden, which is why open_ready, with its
    // fixed configuration, is not used.
    static const AppConfig hidden = [] {
        AppConfig config = app_config();
        config.window.visible = false;
        config.window.focus = false;
        return config;
    }();
    auto opened = WebViewWindow::open(hidden, *core_, ShellOptions{}, &fake_create_environment,
                                      kUserData, [this](std::string why) { failure_ = why; });
    ASSERT_TRUE(opened) << opened.error();
    window_ = std::move(opened).value();
    fake_runtime().complete_environment();
    fake_runtime().complete_controller();
    core_->attach(window_.get(), window_.get(), nullptr);
    const HWND window = window_->handle();
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_EQ(fake_runtime().focus_moves, 0);
    EXPECT_EQ(fake_runtime().navigated, kOrigin + L"/") << "the page loads while hidden";
    EXPECT_FALSE(failure_);

    on_tray_menu("show", *core_, app_config().website_url);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ(fake_runtime().focus_moves, 1);
}

// A failure can come at two moments. If the entry point itself refuses, open returns the error and
// there is no window. If the environment or controller is refused later, open has already
// succeeded, so the reason goes through the failure callback and the window must stay hidden.
TEST_F(WebViewWindowTest, RuntimeRefusalsSayWhyWithTheCode) {
    struct Case {
        const char* name;
        HRESULT create;
        HRESULT environment;
        HRESULT controller;
        const char* said;  // in the error or the failure report
        bool reported_later;
    };
    for (const Case& c : {
             // The code in the text is the HRESULT: 0x8007 marks a wrapped Win32 error, and the
             // low half is ERROR_FILE_NOT_FOUND, which is 2, giving 0x80070002.
             Case{"no runtime", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK, S_OK,
                  "creating the web view's environment failed (0x80070002)", false},
             Case{"environment refused", S_OK, E_ACCESSDENIED, S_OK,
                  "creating the web view's environment failed (0x80070005)", true},
             Case{"controller refused", S_OK, S_OK, E_FAIL,
                  "creating the web view's controller failed (0x80004005)", true},
         }) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clean runtime and no recorded failure; otherwise the result of
        // the previous case would carry over. The results are set before open, because the first
        // is returned during that call.
        reset_fake_runtime();
        failure_.reset();
        fake_runtime().create_result = c.create;
        fake_runtime().environment_result = c.environment;
        fake_runtime().controller_result = c.controller;
        auto opened =
            WebViewWindow::open(app_config(), *core_, ShellOptions{}, &fake_create_environment,
                                kUserData, [this](std::string why) { failure_ = why; });
        if (!c.reported_later) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), c.said);
            continue;
        }
        ASSERT_TRUE(opened) << opened.error();
        fake_runtime().complete_environment();
        // After a refused environment no controller is ever requested, so there is nothing to
        // complete.
        if (SUCCEEDED(c.environment)) fake_runtime().complete_controller();
        ASSERT_TRUE(failure_.has_value());
        EXPECT_EQ(*failure_, c.said);
        EXPECT_FALSE(::IsWindowVisible(opened.value()->handle()));
    }
}

// The whole start-up over a back end whose web view is the stand-in: when the controller is
// refused, the page goes to the browser panel and "Afficher" opens it there.
class StandInBackend final : public DesktopBackend {
  public:
    PostToUi poster() override { return post_to_ui; }
    Result<bool> claim_session(const AppConfig&) override { return true; }
    Status prepare(const AppConfig&, const ShellOptions&) override {
        // A message-only window of the predefined STATIC class, which spares registering a class.
        // Its procedure is replaced before the window is bound as the target for UI tasks, so a
        // posted task finds the handler that runs it.
        window_ = ::CreateWindowExW(0, L"STATIC", L"ui", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    nullptr, nullptr);
        if (window_ == nullptr) return Error{"no message window"};
        ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure));
        bind_ui_thread(window_);
        return success();
    }
    // Plays the whole session in one pass: activation, the runtime's two steps, then the user's
    // "Afficher". The loop comes last and drains what these steps posted.
    Result<int> run_loop(std::function<void()> activated) override {
        activated();
        fake_runtime().complete_environment();
        fake_runtime().complete_controller();
        if (tray_ != nullptr) tray_->show_main_window();
        // The quit is posted before the loop starts. GetMessage hands out WM_QUIT once no other
        // posted message is waiting, so tasks already queued still run, and its wParam carries the
        // code 0 back as the result.
        exit(0);
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
        return static_cast<int>(message.wParam);
    }
    Result<std::unique_ptr<PageView>> open_page_view(const AppConfig& config, ShellCore& core,
                                                     const ShellOptions& options,
                                                     PageViewFailed failed) override {
        // The failure callback is moved into the window. Opening succeeds here even in the refusal
        // test, and the refusal is reported through that callback when the controller step
        // completes.
        auto window = WebViewWindow::open(config, core, options, &fake_create_environment,
                                          kUserData, std::move(failed));
        if (!window) return Error{window.error()};
        return std::unique_ptr<PageView>(std::move(window).value());
    }
    Status create_tray(const AppConfig&, TrayActions& actions) override {
        tray_ = &actions;
        return success();
    }
    void open_url(std::string_view url) override { opened.emplace_back(url); }
    void notify(const Notification&) override {}
    void exit(int code) override { ::PostQuitMessage(code); }
    // The task queue is unbound before its window is destroyed, so no task is posted to a dead
    // handle. Clearing the handle makes a second call stop at the check.
    void release() override {
        tray_ = nullptr;
        if (window_ == nullptr) return;
        unbind_ui_thread();
        ::DestroyWindow(window_);
        window_ = nullptr;
    }

    std::vector<std::string> opened;

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == kRunTasksMessage) {
            run_ui_tasks();
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    HWND window_ = nullptr;
    TrayActions* tray_ = nullptr;
};

TEST(WebViewFallback, RefusedControllerHandsThePageToTheBrowserPanel) {
    reset_fake_runtime();
    // Set before the start-up, and after the reset that would have cleared it. The environment
    // still succeeds, so the refusal comes at the second step.
    fake_runtime().controller_result = E_FAIL;
    StandInBackend backend;
    std::vector<std::string> fatal;
    const int status = run_shell(backend, ShellOptions{},
                                 [&fatal](const std::string& text) { fatal.push_back(text); });
    EXPECT_EQ(status, 0);
    // A refused web view is not a fatal error: the shell carries on and ends with the ordinary
    // status 0.
    EXPECT_TRUE(fatal.empty());
    ASSERT_EQ(backend.opened.size(), 1u);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // The port after the colon is left open.
    EXPECT_EQ(backend.opened[0].rfind("http://127.0.0.1:", 0), 0u) << backend.opened[0];
    reset_fake_runtime();
}

}  // namespace
}  // namespace zorvex::shell::win32
