/*
 * Drives the shell core with fakes for the window, the page and the desktop services, mostly by
 * sending it JSON bridge messages and comparing the reply envelopes. A fixture builds the event
 * sink, the watcher commands and the core, binds the sink to the core and attaches the fakes,
 * which record what they are told to do. Work from other threads waits in UiQueue until a test
 * drains it, so tests decide when it reaches the core. The settings form's tests add a temporary
 * per-user folder, and the last tests check message reading, the command table and envelopes
 * without a core.
 */
#include "zorvex/shell/shell_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "test_support.hpp"
#include "zorvex/config/watch_config.hpp"
#include "zorvex/shell/embedded.hpp"
#include "zorvex/shell/event_script.hpp"

namespace zorvex::shell {
namespace {

using namespace std::chrono_literals;

// Stands in for the GTK main loop: tasks posted from the test thread run at once, tasks from other
// threads wait until the test drains them, as post_to_ui does.
class UiQueue {
  public:
    // The returned function keeps a pointer to the queue, so the queue must outlive whatever holds
    // it. A task posted from the UI thread runs before the post returns and without the lock, so
    // it may post again.
    PostToUi poster() {
        return [this](std::function<void()> task) {
            if (std::this_thread::get_id() == ui_) {
                task();
                return;
            }
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        };
    }
    // Runs queued tasks until at least one ran or the time is up; returns how many ran.
    int drain(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int ran = 0;
        while (ran == 0 && std::chrono::steady_clock::now() < deadline) {
            // The waiting tasks are taken out under the lock and run after it is released, so
            // other threads can post meanwhile. What they post stays for a later round.
            std::deque<std::function<void()>> tasks;
            {
                std::lock_guard lock(mutex_);
                tasks.swap(tasks_);
            }
            for (auto& task : tasks) {
                task();
                ++ran;
            }
            if (ran == 0) std::this_thread::sleep_for(5ms);
        }
        // Zero means that the time ran out. Otherwise it is the size of the first batch found,
        // which may be more than one.
        return ran;
    }

  private:
    // The thread that creates the queue counts as the UI thread; in these tests that is the one
    // running the test.
    std::thread::id ui_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

struct FakeWindow : MainWindow {
    std::vector<std::string> calls;
    void show() override { calls.push_back("show"); }
    void hide() override { calls.push_back("hide"); }
    void focus() override { calls.push_back("focus"); }
    void set_size(int w, int h) override {
        calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    }
};

struct FakePage : PageChannel {
    // Cleared by tests to act as if the view showed some other document.
    bool packaged = true;
    std::vector<std::string> scripts;
    bool showing_packaged_page() const override { return packaged; }
    // Recorded as the script the window's bridge would run for it.
    void deliver_event(std::string_view event, std::string_view payload) override {
        scripts.push_back(event_delivery_script(event, payload));
    }
};

struct FakeServices : DesktopServices {
    std::vector<std::string> calls;
    // What the folder picker answers; none: the default, no picker here.
    std::optional<Result<std::optional<std::string>>> folder;
    void open_url(std::string_view url) override { calls.push_back("open " + std::string(url)); }
    void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
    void pick_folder(std::string_view start, FolderPicked done) override {
        calls.push_back("pick " + std::string(start));
        if (folder) {
            // Answers before pick_folder returns, on the caller's thread, where a real dialog
            // would answer later.
            done(*folder);
        } else {
            DesktopServices::pick_folder(start, std::move(done));
        }
    }
};

// The packaged capability text with one function granted or withdrawn.
Capability edited_capability(const char* function, bool grant) {
    // Starts from the packaged text each time, so edits do not add up, and parses the result again
    // so that the edited text passes the same checks as the real one. Withdrawing a name that is
    // not there changes nothing.
    auto doc = nlohmann::json::parse(find_embedded("capabilities/main.json")->text());
    auto& allow = doc["allow"];
    if (grant) {
        allow.push_back(function);
    } else {
        allow.erase(std::remove(allow.begin(), allow.end(), function), allow.end());
    }
    auto capability = parse_capability(doc.dump());
    EXPECT_TRUE(capability.ok());
    return std::move(capability).value();
}

class ShellCoreTest : public ::testing::Test {
  protected:
    explicit ShellCoreTest() {
        auto built = build_app_config({"0.2.0", "gg.zorvex.client", "https://stats.example.gg",
                                       "https://db.example.io", "https://fonts.example.com",
                                       "https://files.example.com"});
        EXPECT_TRUE(built.ok());
        // Tests may still replace the capability in here, but must do so before they call
        // make_core.
        config_ = std::move(built).value();
    }

    ~ShellCoreTest() override {
        // Worker threads post into ui_, which is destroyed after this body, so they must have
        // finished first. The pointer is empty when a test made no core.
        if (commands_) commands_->wait_idle(10s);
    }

    std::unique_ptr<ShellCore> make_core() {
        sink_ = std::make_shared<UiEventSink>(ui_.poster());
        // The loader given here fails each time, so start_watcher runs its whole path up to the
        // settings and reports this error without starting anything.
        commands_ = std::make_shared<control::WatcherCommands>(
            std::make_shared<control::RuntimeState>(), sink_, [] {
                return Result<config::WatchConfig>(
                    Error{"watcher.config.json not found. Searched: nowhere"});
            });
        auto core = std::make_unique<ShellCore>(config_, commands_, ui_.poster());
        // The sink gets a plain pointer to the core, so queued events may be drained only while
        // the core is alive.
        sink_->bind(
            [c = core.get()](std::string event, std::string payload) { c->emit(event, payload); });
        // The core gets plain pointers to the fakes; they are members of the fixture, while the
        // core belongs to the test body and goes first.
        core->attach(&window_, &page_, &services_);
        return core;
    }

    // Sends one bridge message and returns the envelope, draining the UI queue if needed.
    std::string call(ShellCore& core, const std::string& command,
                     const nlohmann::json& args = nullptr) {
        std::optional<std::string> reply;
        // A command that answers at once has set the reply when this returns, and the queue is
        // then left alone. Omitted arguments are sent as an explicit null.
        core.handle_message(nlohmann::json{{"command", command}, {"args", args}}.dump(),
                            [&](CallOutcome outcome) { reply = outcome.envelope(); });
        // Other tasks (a running watcher's events) may come first: drain until the reply is in.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!reply && std::chrono::steady_clock::now() < deadline) ui_.drain(100ms);
        // A reply that does not come within the 20 s turns into a text that matches no envelope,
        // so the test fails instead of hanging.
        return reply.value_or("<no reply>");
    }

    // The members stand in alphabetical order because the JSON library sorts the keys of an
    // object; the envelopes are compared as text.
    static std::string refused(const std::string& function) {
        return R"({"error":"Command )" + function +
               R"( not allowed by ACL","ok":false,"refused":true})";
    }

    AppConfig config_;
    UiQueue ui_;
    FakeWindow window_;
    FakePage page_;
    FakeServices services_;
    std::shared_ptr<UiEventSink> sink_;
    std::shared_ptr<control::WatcherCommands> commands_;
};

TEST_F(ShellCoreTest, ShellFunctionsExistButThePackagedGrantsRefuseThem) {
    auto core = make_core();
    const std::pair<const char*, nlohmann::json> calls[] = {
        {"window_show", nullptr},
        {"window_hide", nullptr},
        {"window_set_size", {{"width", 400}, {"height", 300}}},
        {"event_emit", {{"event", "tray-action"}, {"payload", "stop_watcher"}}},
        {"app_name", nullptr},
        {"app_version", nullptr},
    };
    ASSERT_EQ(core->listeners().size(), 0u);
    // Subscribes first, so that an event_emit that did run would leave a script in page_ and fail
    // the last check.
    call(*core, "event_listen", {{"event", "tray-action"}});
    for (const auto& [function, args] : calls) {
        SCOPED_TRACE(function);
        EXPECT_TRUE(core->dispatcher().has(function));
        EXPECT_EQ(call(*core, function, args), refused(function));
    }
    // An unknown name gets the same refusal as a known one without a grant: the grant is checked
    // before the table is searched.
    EXPECT_EQ(call(*core, "no_such_function"), refused("no_such_function"));
    EXPECT_TRUE(window_.calls.empty());  // refused means without effect
    EXPECT_TRUE(page_.scripts.empty());
}

TEST_F(ShellCoreTest, TheGrantNotTheTableDecides) {
    // The packaged file does not grant window_hide, so this shows that a grant alone is enough to
    // make the table's function run.
    config_.capability = edited_capability("window_hide", /*grant=*/true);
    {
        auto core = make_core();
        EXPECT_EQ(call(*core, "window_hide"), R"({"ok":true,"value":null})");
        EXPECT_EQ(window_.calls, std::vector<std::string>{"hide"});
    }
    config_.capability = edited_capability("watcher_status", /*grant=*/false);
    auto core = make_core();
    EXPECT_EQ(call(*core, "watcher_status"), refused("watcher_status"));
    // Refused again, because the new capability was edited from the packaged text and not from the
    // first edit.
    EXPECT_EQ(call(*core, "window_hide"), refused("window_hide"));
    EXPECT_EQ(call(*core, "stop_watcher"), R"({"ok":true,"value":null})");
}

TEST_F(ShellCoreTest, AGrantedNameOutsideTheTableIsNotFound) {
    config_.capability = edited_capability("Start_Watcher", /*grant=*/true);
    auto core = make_core();
    EXPECT_FALSE(core->dispatcher().has("Start_Watcher"));
    // Passes the grant check and then fails in the table, which compares names with their case.
    // The envelope therefore says "refused": false, unlike a call stopped by the missing grant.
    EXPECT_EQ(call(*core, "Start_Watcher"),
              R"({"error":"Command Start_Watcher not found","ok":false,"refused":false})");
}

TEST_F(ShellCoreTest, WatcherCommandsAnswerThroughTheBridge) {
    auto core = make_core();
    EXPECT_EQ(call(*core, "watcher_status"), R"({"ok":true,"value":"stopped"})");
    EXPECT_EQ(call(*core, "get_sent_count"), R"({"ok":true,"value":0})");
    EXPECT_EQ(call(*core, "stop_watcher"), R"({"ok":true,"value":null})");

    // start_watcher answers from a worker thread: nothing reaches the page until the UI runs it.
    std::optional<std::string> reply;
    // Sent without call(), which would drain the queue itself and hide that the answer has to wait
    // there. The message has no "args" member at all, which is accepted as well.
    core->handle_message(R"({"command":"start_watcher"})",
                         [&](CallOutcome outcome) { reply = outcome.envelope(); });
    // Exactly one task: the worker's answer. A failed start posts no event besides it.
    ASSERT_EQ(ui_.drain(), 1);
    EXPECT_EQ(
        reply,
        R"({"error":"watcher.config.json not found. Searched: nowhere","ok":false,"refused":false})");
    EXPECT_EQ(call(*core, "watcher_status"), R"({"ok":true,"value":"stopped"})");
}

TEST_F(ShellCoreTest, EventsReachThePageOnlyWhileItListens) {
    auto core = make_core();
    // Emitted before anyone listens and not kept for later: the list checked below starts with the
    // event sent after the subscription.
    core->emit("watcher-event", "app-ready");
    EXPECT_TRUE(page_.scripts.empty());

    EXPECT_EQ(call(*core, "event_listen", {{"event", "watcher-event"}}),
              R"({"ok":true,"value":1})");
    core->emit("watcher-event", "✅ sent k1");
    core->emit("tray-action", "start_watcher");  // nobody listens for this one
    EXPECT_EQ(page_.scripts,
              std::vector<std::string>{event_delivery_script("watcher-event", "✅ sent k1")});

    // From a worker thread, the event waits for the UI thread.
    std::thread([this] { sink_->emit("watcher-event", "scan: 3 entries in log dir"); }).join();
    // The thread has been joined, so the event has been posted by now, yet the page has not
    // received it.
    EXPECT_EQ(page_.scripts.size(), 1u);
    ASSERT_EQ(ui_.drain(), 1);
    EXPECT_EQ(page_.scripts.back(),
              event_delivery_script("watcher-event", "scan: 3 entries in log dir"));

    // Another document's events are not delivered, and a new document starts with no listeners.
    page_.packaged = false;
    core->emit("watcher-event", "x");
    page_.packaged = true;
    // Drops the listeners of the old document. The next event is lost although the packaged page
    // is showing again, because the new document has not subscribed yet.
    core->page_replaced();
    core->emit("watcher-event", "y");
    EXPECT_EQ(page_.scripts.size(), 2u);

    // The number goes on from 1 to 2 rather than starting over, so the id that the old document
    // held does not name the new listener.
    EXPECT_EQ(call(*core, "event_listen", {{"event", "watcher-event"}}),
              R"({"ok":true,"value":2})");
    EXPECT_EQ(call(*core, "event_unlisten", {{"id", 2}}), R"({"ok":true,"value":null})");
    core->emit("watcher-event", "z");
    EXPECT_EQ(page_.scripts.size(), 2u);
}

TEST_F(ShellCoreTest, MessagesOutsideThePackagedPageOrMalformedAreRefused) {
    auto core = make_core();
    page_.packaged = false;
    // The same command is granted and works from the packaged page; from another document it gets
    // the plain refusal text.
    EXPECT_EQ(call(*core, "watcher_status"), refused("watcher_status"));
    page_.packaged = true;
    // Forty nested lists, beyond the 32 levels that a call may have.
    const std::string deep =
        R"({"command":"stop_watcher","args":)" + std::string(40, '[') + std::string(40, ']') + "}";
    // A key given twice is refused at the top level as well as inside the arguments. Ordinary JSON
    // parsing would quietly keep one of the two values, and the call would not mean what part of
    // its text says.
    const std::pair<std::string, const char*> cases[] = {
        {"", "malformed bridge message"},
        {"not json", "malformed bridge message"},
        {"[]", "malformed bridge message"},
        {"7", "malformed bridge message"},
        {R"({"args":{}})", "malformed bridge message"},
        {R"({"command":7})", "malformed bridge message"},
        {R"({"command":"watcher_status","command":"stop_watcher"})",
         "a key is given twice in the call"},
        {R"({"command":"event_listen","args":{"event":"a","event":"b"}})",
         "a key is given twice in the call"},
        {deep, "the call is nested too deeply"},
    };
    for (const auto& [message, error] : cases) {
        SCOPED_TRACE(message);
        std::string reply;
        // The queue is not drained here, so these faults must be answered before handle_message
        // returns.
        core->handle_message(message, [&](CallOutcome outcome) { reply = outcome.envelope(); });
        EXPECT_EQ(reply, CallOutcome::failure(error).envelope());
    }
    // One of the refused messages was an event_listen; it must not have left a subscription
    // behind.
    EXPECT_EQ(core->listeners().size(), 0u);
    EXPECT_EQ(call(*core, "event_listen", {{"name", "watcher-event"}}),
              R"({"error":"event_listen needs an event name","ok":false,"refused":false})");
}

TEST_F(ShellCoreTest, TrayActionsUseTheWindowAndServices) {
    auto core = make_core();
    // Tray actions reach the window without passing the bridge, so showing it works here although
    // the page has no grant for window_show.
    on_tray_menu(TrayAction::show, *core, config_.website_url);
    on_tray_menu(TrayAction::open_website, *core, config_.website_url);
    on_tray_menu(TrayAction::quit, *core, config_.website_url);
    // Showing comes before focusing, and the order is part of the check.
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"show", "focus"}));
    EXPECT_EQ(services_.calls,
              (std::vector<std::string>{"open https://stats.example.gg", "exit 0"}));
}

// A carrier that keeps subscriptions with channels of its own learns of them from the outcome,
// not from the command's name, and ends them when its channel goes.
TEST_F(ShellCoreTest, OutcomesTellWhichSubscriptionACallMadeOrEnded) {
    auto core = make_core();
    std::vector<CallOutcome> outcomes;
    const auto run = [&](const char* message) {
        // Does in two steps what handle_message does in one: the message is read first, then the
        // finished call is handed to the core.
        auto read = read_call(message);
        ASSERT_TRUE(read.ok()) << read.error();
        core->call(std::move(read).value(),
                   [&](CallOutcome outcome) { outcomes.push_back(std::move(outcome)); });
    };
    run(R"({"command":"event_listen","args":{"event":"watcher-event"}})");
    run(R"({"command":"event_listen","args":{"event":"tray-action"}})");
    run(R"({"command":"event_unlisten","args":{"id":1}})");
    run(R"({"command":"event_listen","args":{}})");
    run(R"({"command":"watcher_status"})");
    // All five have answered although nothing drained the queue; none of these commands goes
    // through a worker thread.
    ASSERT_EQ(outcomes.size(), 5u);
    EXPECT_EQ(outcomes[0].subscribed, 1u);
    EXPECT_EQ(outcomes[0].envelope(), R"({"ok":true,"value":1})");
    EXPECT_EQ(outcomes[1].subscribed, 2u);
    EXPECT_EQ(outcomes[2].unsubscribed, 1u);
    EXPECT_EQ(outcomes[2].subscribed, std::nullopt);
    // The fourth call asked to listen but named no event, so it failed and must not report a
    // subscription.
    for (const auto& outcome : {outcomes[3], outcomes[4]}) {
        EXPECT_EQ(outcome.subscribed, std::nullopt);
        EXPECT_EQ(outcome.unsubscribed, std::nullopt);
    }
    EXPECT_EQ(core->listeners().size(), 1u);
    const std::uint64_t gone[] = {2, 99};
    // Listener 1 has been ended already, so 2 is the last one. The unknown id 99 is passed over
    // without an error.
    core->unlisten(gone);
    EXPECT_EQ(core->listeners().size(), 0u);
}

// The settings form's commands through the bridge, with the per-user folder in a temp folder of
// the test's own. The key goes in and never comes back out: not in an answer, not in an event.
class SettingsFormCommandsTest : public ShellCoreTest {
  protected:
    // A text that occurs nowhere else, so finding it in a reply or a script proves that the key
    // got out.
    static constexpr const char* kKey = "k3y-never-shown-0123456789";

    // home_ takes its path from temp_, which works because temp_ is declared first. APPDATA must
    // point there before a core touches the settings, or the real per-user folder would be used.
    SettingsFormCommandsTest() : home_(temp_.path()), appdata_("APPDATA", temp_.path().string()) {}
    ~SettingsFormCommandsTest() override {
        // Stops a watcher that a save has started. The base class's destructor would be too late
        // for that: it runs after this class's members, the temporary folder among them, are gone.
        if (commands_) commands_->shutdown();
    }

    // The watcher's start reads the settings the form saved, as the program's does.
    std::unique_ptr<ShellCore> make_loading_core() {
        sink_ = std::make_shared<UiEventSink>(ui_.poster());
        // Unlike make_core, this passes a loader that reads the settings anew for a start, so the
        // watcher finds what save_settings has just written.
        commands_ = std::make_shared<control::WatcherCommands>(
            std::make_shared<control::RuntimeState>(), sink_,
            [] { return config::load_watch_config(); });
        auto core = std::make_unique<ShellCore>(config_, commands_, ui_.poster());
        sink_->bind(
            [c = core.get()](std::string event, std::string payload) { c->emit(event, payload); });
        core->attach(&window_, &page_, &services_);
        return core;
    }

    std::filesystem::path settings_file() const {
        return home_ / "zorvex-client" / "watcher.config.json";
    }
    // Gives an empty text when the file does not exist, because the failed stream yields no
    // characters.
    std::string settings_text() const {
        std::ifstream in(settings_file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path write(const std::string& name, const std::string& text) const {
        const auto file = home_ / name;
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    // For calls that must succeed. A failed envelope is reported with its text and then gives a
    // null value, so the test can go on.
    static nlohmann::json value_of(const std::string& envelope) {
        auto parsed = nlohmann::json::parse(envelope);
        EXPECT_TRUE(parsed.value("ok", false)) << envelope;
        return parsed["value"];
    }

    // A complete draft that is accepted as it stands; tests spoil or remove single fields. The log
    // folder is the temporary one, so it exists and can be read.
    nlohmann::json draft() const {
        return {{"appwrite_endpoint", "https://db.example.io/v1"},
                {"appwrite_project", "proj"},
                {"appwrite_api_key", kKey},
                {"db_id", "db"},
                {"collection_id", "races"},
                {"ryujinx_log_dir", home_.string()},
                {"player_name", "Mario"},
                {"tournament_id", "cup"},
                {"season_id", "season-0"}};
    }

    // The per-user folder is APPDATA's on every system, where it is set.
    testing::TempDir temp_;
    std::filesystem::path home_;
    testing::EnvVar appdata_;
};

TEST_F(SettingsFormCommandsTest, ABadDraftGetsItsErrorsAndChangesNothing) {
    auto core = make_core();
    auto with_control = draft();
    // Ends in the control character U+0007, which a player name may not contain.
    with_control["player_name"] = "Mario\u0007";
    auto wrong_type = draft();
    wrong_type["db_id"] = 5;
    const nlohmann::json cases[] = {
        nullptr,
        {{"draft", "not an object"}},
        {{"draft", with_control}},
        {{"draft", wrong_type}},
        {{"draft", draft()}, {"join", true}},  // no join file is waiting
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.dump());
        // A bad draft is still an answered call: the envelope says ok, and the value carries
        // "saved": false with the list of errors. check_settings must find fault with the same
        // drafts without trying to save.
        const auto saved = value_of(call(*core, "save_settings", args));
        EXPECT_EQ(saved["saved"], false);
        ASSERT_TRUE(saved["errors"].is_array());
        EXPECT_FALSE(saved["errors"].empty());
        const auto checked = value_of(call(*core, "check_settings", args));
        EXPECT_FALSE(checked["errors"].empty());
    }
    // Errors name the field they belong to, so the form can show them beside it. The wrong type in
    // db_id is reported in the same way.
    EXPECT_EQ(
        value_of(call(*core, "save_settings", {{"draft", with_control}}))["errors"][0]["field"],
        "player_name");
    EXPECT_EQ(value_of(call(*core, "save_settings", {{"draft", wrong_type}}))["errors"][0]["field"],
              "db_id");
    // None of the attempts above may have left a file, not even a partly filled one.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_EQ(call(*core, "watcher_status"), R"({"ok":true,"value":"stopped"})");
}

TEST_F(SettingsFormCommandsTest, SavingStartsTheWatcherAndTheKeyNeverComesBack) {
    auto core = make_loading_core();
    // Subscribing first brings the watcher's events to page_, so that the last check has real
    // scripts to search for the key.
    call(*core, "event_listen", {{"event", "watcher-event"}});
    const auto first = value_of(call(*core, "settings_form"));
    EXPECT_EQ(first["source"], nullptr);  // nothing anywhere: the page opens the form
    EXPECT_EQ(first["key_set"], false);

    const auto envelope = call(*core, "save_settings", {{"draft", draft()}});
    EXPECT_EQ(envelope.find(kKey), std::string::npos);
    const auto saved = value_of(envelope);
    EXPECT_EQ(saved["saved"], true) << envelope;
    // Saving starts the watcher by itself; the test sends no start_watcher.
    EXPECT_EQ(saved["started"], true) << envelope;
    EXPECT_EQ(call(*core, "watcher_status"), R"({"ok":true,"value":"running"})");
    // The key is in the file or in the system's credential store, wherever one answers.
    EXPECT_EQ(nlohmann::json::parse(settings_text())["player_name"], "Mario");

    const auto form = call(*core, "settings_form");
    EXPECT_EQ(form.find(kKey), std::string::npos);
    const auto shown = value_of(form);
    EXPECT_EQ(shown["key_set"], true);
    // The key is left out of the values altogether. The form learns just that one is set, through
    // key_set.
    EXPECT_FALSE(shown["values"].contains("appwrite_api_key"));
    EXPECT_EQ(shown["values"]["player_name"], "Mario");
    ASSERT_TRUE(shown["source"].is_object());

    // A draft without the key keeps the key in use.
    auto renamed = draft();
    // This is what the form sends when the user leaves the key alone: it was never given the key,
    // so it cannot send it back.
    renamed.erase("appwrite_api_key");
    renamed["player_name"] = "Luigi";
    EXPECT_EQ(value_of(call(*core, "save_settings", {{"draft", renamed}}))["saved"], true);
    EXPECT_EQ(value_of(call(*core, "settings_form"))["key_set"], true);
    // Looks through every script of the whole test, including events of the watcher that arrived
    // while other replies were awaited.
    for (const auto& script : page_.scripts) EXPECT_EQ(script.find(kKey), std::string::npos);
}

TEST_F(SettingsFormCommandsTest, AJoinFileIsOfferedShownWithoutItsKeyAndSavedOnlyWhenConfirmed) {
    auto core = make_loading_core();
    call(*core, "event_listen", {{"event", "join-file"}});
    const auto file =
        write("cup.zorvex", nlohmann::json{{"appwrite_endpoint", "https://org.example.net/v1"},
                                           {"appwrite_project", "p2"},
                                           {"appwrite_api_key", kKey},
                                           {"db_id", "d2"},
                                           {"collection_id", "c2"},
                                           {"tournament_id", "t2"},
                                           {"tournament_name", "Coupe d'hiver"}}
                                .dump());
    core->offer_join_file(file);
    // The event has an empty payload. It tells the page that something is waiting, and the page
    // then asks settings_form for the contents.
    EXPECT_EQ(page_.scripts, std::vector<std::string>{event_delivery_script("join-file", "")});
    EXPECT_FALSE(std::filesystem::exists(settings_file()));  // offered, not saved

    const auto form = call(*core, "settings_form");
    EXPECT_EQ(form.find(kKey), std::string::npos);
    const auto join = value_of(form)["join"];
    EXPECT_EQ(join["host"], "org.example.net");
    EXPECT_EQ(join["tournament_name"], "Coupe d'hiver");
    // Says that the file brings a key without showing it, so the user can judge the host before
    // confirming.
    EXPECT_EQ(join["key_given"], true);
    EXPECT_EQ(join["values"]["appwrite_endpoint"], "https://org.example.net/v1");

    // The join file's backend wins over the fields, so its key goes only to its own host.
    auto mine = draft();
    // No key and a different endpoint in the fields: a mix of both sources would send the join
    // file's key to elsewhere.example.com.
    mine.erase("appwrite_api_key");
    mine["appwrite_endpoint"] = "https://elsewhere.example.com/v1";
    const auto saved = value_of(call(*core, "save_settings", {{"draft", mine}, {"join", true}}));
    EXPECT_EQ(saved["saved"], true);
    const auto written = nlohmann::json::parse(settings_text());
    // The endpoint and the tournament come from the join file although the draft has its own; the
    // player's name, which the file lacks, comes from the draft.
    EXPECT_EQ(written["appwrite_endpoint"], "https://org.example.net/v1");
    EXPECT_EQ(written["tournament_id"], "t2");
    EXPECT_EQ(written["player_name"], "Mario");
    EXPECT_EQ(value_of(call(*core, "settings_form"))["key_set"], true);  // the join file's key
    EXPECT_EQ(value_of(call(*core, "settings_form"))["join"], nullptr);  // it has served

    // A hostile file is refused with its reason, shown in the form; nothing is saved.
    const auto before = settings_text();
    // The endpoint is a number instead of a text. The reason is kept and handed out as join_error
    // by the next settings_form, while the saved settings stay as they were.
    core->offer_join_file(write("bad.zorvex", R"({"appwrite_endpoint": 7})"));
    const auto refused = value_of(call(*core, "settings_form"));
    EXPECT_EQ(refused["join"], nullptr);
    EXPECT_TRUE(refused["join_error"].is_string());
    EXPECT_EQ(settings_text(), before);
}

TEST_F(SettingsFormCommandsTest, ADroppedJoinFileIsReadFromItsTextAndLeavesNothingBehind) {
    auto core = make_core();
    const auto text = nlohmann::json{
        {"appwrite_endpoint", "https://org.example.net/v1"},
        {"appwrite_project", "p2"},
        {"db_id", "d2"},
        {"collection_id", "c2"},
        {"tournament_id",
         "t2"}}.dump();
    // The page sends the text of the dropped file and gets the preview as the answer, where
    // offer_join_file reads a path and announces it by an event.
    const auto preview = value_of(call(*core, "open_join_file", {{"text", text}}));
    EXPECT_EQ(preview["host"], "org.example.net");
    EXPECT_EQ(preview["key_given"], false);
    // Discarding forgets the waiting file, so the form no longer offers it.
    EXPECT_EQ(value_of(call(*core, "discard_join_file")), nullptr);
    EXPECT_EQ(value_of(call(*core, "settings_form"))["join"], nullptr);

    const auto refusal = [&](const nlohmann::json& args) {
        // Parsed directly, because value_of would count the expected failure as a failed test.
        return nlohmann::json::parse(call(*core, "open_join_file", args));
    };
    EXPECT_EQ(refusal(nullptr)["ok"], false);
    EXPECT_EQ(refusal({{"text", 5}})["ok"], false);
    EXPECT_EQ(refusal({{"text", std::string(65 * 1024, ' ')}})["ok"], false);
    EXPECT_EQ(refusal({{"text", "{not json"}})["ok"], false);
    // The text, which may hold the key, was read in memory: no file of it anywhere.
    std::error_code none;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_, none)) {
        EXPECT_NE(entry.path().extension(), ".zorvex") << entry.path();
    }
}

TEST_F(SettingsFormCommandsTest, TheFolderPickerAnswersAPathNothingOrThatThereIsNone) {
    auto core = make_core();
    // With no answer set, the fake falls back to the base class, which reports that there is no
    // picker; that comes back as a failed call and not as an empty choice.
    EXPECT_EQ(nlohmann::json::parse(call(*core, "pick_folder", {{"start", "/x"}}))["ok"], false);
    services_.folder = Result<std::optional<std::string>>(std::optional<std::string>("/logs"));
    EXPECT_EQ(call(*core, "pick_folder"), R"({"ok":true,"value":"/logs"})");
    // A result without a path stands for a dialog closed without a choice. It is a success with
    // the value null.
    services_.folder = Result<std::optional<std::string>>(std::optional<std::string>());
    EXPECT_EQ(call(*core, "pick_folder", {{"start", 5}}), R"({"ok":true,"value":null})");
    // A start that is no path is not passed on.
    EXPECT_EQ(call(*core, "pick_folder", {{"start", std::string(5000, 'a')}}),
              R"({"ok":true,"value":null})");
    // Four calls reached the picker. Only the first start was a usable path; the missing one, the
    // number and the 5000-character text all arrive as an empty start, and the dialog is still
    // opened.
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"pick /x", "pick ", "pick ", "pick "}));
}

TEST(ReadCall, ReadsTheMessageOnceWithWhatACarrierChecksBeforeItRuns) {
    const auto listen = read_call(R"({"command":"event_listen","args":{"event":"watcher-event"}})");
    ASSERT_TRUE(listen.ok());
    EXPECT_EQ(listen.value().command, "event_listen");
    // Taken from the arguments, so a carrier can see which event a call will subscribe to before
    // running it.
    EXPECT_EQ(listen.value().subscribes_to, "watcher-event");
    // A subscription that names no event as a text is still one: the shell answers its fault.
    EXPECT_EQ(read_call(R"({"command":"event_listen","args":{"event":5}})").value().subscribes_to,
              "");
    EXPECT_EQ(read_call(R"({"command":"event_listen"})").value().subscribes_to, "");

    // Whatever the arguments hold arrives as given, nested values and all.
    const char* message =
        R"({"args":{"a":[1,-2,2.5,[{"b":null}],true,"é"],"c":{}},"command":"event_emit"})";
    const auto emit = read_call(message);
    ASSERT_TRUE(emit.ok());
    // No value at all means that the call is not a subscription, whereas the empty text above
    // means a subscription whose event name is missing or not a text.
    EXPECT_EQ(emit.value().subscribes_to, std::nullopt);
    EXPECT_EQ(emit.value().args, nlohmann::json::parse(message)["args"]);
    EXPECT_EQ(read_call(R"({"command":"app_name"})").value().args, nullptr);
    // A command that is not a text can still be read; it just leaves the command unset. Answering
    // it as malformed is left to handle_message.
    EXPECT_EQ(read_call(R"({"command":7})").value().command, std::nullopt);
    // As deep as a call may go is read; one more level is refused.
    const auto nested = [](int depth) {
        // The call's own object is the first level, so depth - 1 lists are added: nested(32) has
        // 31 lists inside the object, and nested(33) has 32.
        return R"({"command":"app_name","args":)" + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(read_call(nested(32)).ok());
    EXPECT_EQ(read_call(nested(33)).error(), "the call is nested too deeply");
}

// The table, its handlers and the packaged capability file agree, both ways: every row has its
// handler and is what the dispatcher runs, every row's grant is the file's, and every name the
// file grants has its row.
TEST(CommandTable, GrantsAreThePackagedCapabilitysGrants) {
    const auto capability = parse_capability(find_embedded("capabilities/main.json")->text());
    ASSERT_TRUE(capability.ok()) << capability.error();
    std::set<std::string, std::less<>> names;
    // Goes from the table to the file. The set catches a name used by two rows, since emplace
    // reports false for the second.
    for (const auto& row : ShellCore::command_table()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(names.emplace(row.name).second) << "named twice";
        EXPECT_EQ(command_name(row.command), row.name);
        EXPECT_NE(row.run, nullptr);
        // Compares in both directions at once: a row marked as granted must be in the file, and
        // one not marked must be missing from it.
        EXPECT_EQ(capability.value().allows("main", row.name), row.granted);
    }
    // Goes from the file to the table, which finds granted names that have no row and that the
    // loop above could not see.
    for (const auto& granted : capability.value().allow) {
        SCOPED_TRACE(granted);
        const auto table = ShellCore::command_table();
        const auto row = std::ranges::find(table, granted, &ShellCore::CommandRow::name);
        ASSERT_NE(row, table.end()) << "granted but not in the table";
        EXPECT_TRUE(row->granted) << "granted but its row says it is not";
    }
}

TEST(CallOutcome, EnvelopesForThePage) {
    EXPECT_EQ(CallOutcome::value("running").envelope(), R"({"ok":true,"value":"running"})");
    EXPECT_EQ(CallOutcome::value(42).envelope(), R"({"ok":true,"value":42})");
    // Error texts can carry foreign content too, so "</" and U+2028 are escaped just as in event
    // payloads. "refused" is false here and true below, which lets the page tell a failed command
    // from a forbidden one.
    EXPECT_EQ(CallOutcome::failure("bad </script> \u2028").envelope(),
              R"({"error":"bad <\/script> \u2028","ok":false,"refused":false})");
    EXPECT_EQ(CallOutcome::refused("app_name").envelope(),
              R"({"error":"Command app_name not allowed by ACL","ok":false,"refused":true})");
}

}  // namespace
}  // namespace zorvex::shell
