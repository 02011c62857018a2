/*
 * Checks the tray icon's menu, clicks and tooltip through free functions, without a real tray. The
 * menu and click tests hand a fresh Recorder to the code under test, which calls back through
 * TrayActions; the recorded strings are then compared whole, so a missing, extra or reordered call
 * fails. The tooltip test needs no recorder: it parses a payload into counts, then formats them.
 */
#include "zorvex/shell/tray_menu.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorvex/shell/identity.hpp"

namespace zorvex::shell {
namespace {

// Each override appends one string instead of acting, so quitting is observed without ending the
// test process.
struct Recorder : TrayActions {
    std::vector<std::string> calls;
    void show_main_window() override { calls.push_back("show"); }
    void ask_page(Command command) override {
        calls.push_back("emit tray-action " + std::string(command_name(command)));
    }
    void open_url(std::string_view url) override { calls.push_back("open " + std::string(url)); }
    void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
};

// The path matters: the menu label shows the host alone, while open_url must receive the whole
// string.
constexpr const char* kSite = "https://stats.zorvex.gg/home";

// Order counts as well as content, since the vectors are compared element by element.
TEST(TrayMenu, FiveItemsTopToBottom) {
    const auto items = tray_menu_items(kSite);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& item : items) got.emplace_back(item.id, item.label);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"show", "Afficher"},
        {"watcher_start", "▶ Démarrer Watcher"},
        {"watcher_stop", "■ Arrêter Watcher"},
        {"open_website", "🌐 stats.zorvex.gg"},
        {"quit", "Quitter"},
    };
    EXPECT_EQ(got, expected);
}

// Ids match exactly: "Show" differs in case and "quit " has a trailing space, so both must give no
// action, as must the empty id.
TEST(TrayMenu, EachIdDoesItsOneThing) {
    struct Case {
        const char* id;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"show", {"show"}},
        {"watcher_start", {"emit tray-action start_watcher"}},
        {"watcher_stop", {"emit tray-action stop_watcher"}},
        {"open_website", {std::string("open ") + kSite}},
        {"quit", {"exit 0"}},
        {"Show", {}},
        {"quit ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("id '") + c.id + "'");
        Recorder recorder;
        // An unknown id yields an empty optional, the handler is skipped and the recorder stays
        // empty, which is what the last three cases expect.
        if (const auto action = tray_action_named(c.id)) on_tray_menu(*action, recorder, kSite);
        EXPECT_EQ(recorder.calls, c.calls);
    }
}

// Kind, button and state must all match. The double click, enter, move and leave rows carry left
// and up too, so a check that ignored the kind would fail here.
TEST(TrayMenu, OnlyReleasingTheLeftButtonShowsTheWindow) {
    using K = MouseEventKind;
    using B = MouseButton;
    using S = ButtonState;
    struct Case {
        const char* label;
        TrayMouseEvent event;
        bool shows;
    };
    const Case cases[] = {
        {"left up", {K::click, B::left, S::up}, true},
        {"left down", {K::click, B::left, S::down}, false},
        {"right up", {K::click, B::right, S::up}, false},
        {"middle up", {K::click, B::middle, S::up}, false},
        {"double click left", {K::double_click, B::left, S::up}, false},
        {"enter", {K::enter, B::left, S::up}, false},
        {"move", {K::move, B::left, S::up}, false},
        {"leave", {K::leave, B::left, S::up}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Recorder recorder;
        on_tray_click(c.event, recorder);
        EXPECT_EQ(recorder.calls,
                  c.shows ? std::vector<std::string>{"show"} : std::vector<std::string>{});
    }
}

// The tooltip tells the uploads' counts from each race's status, and nothing from a payload
// that is not one.
TEST(TrayMenu, TheTooltipCountsSentWaitingAndRefusedRaces) {
    // Zero counts are left out of the text, so all zeros gives the bare title. One takes the
    // singular "envoyée", twelve the plural "envoyées".
    const std::string title(kTrayTitle);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"key":"k","state":"sent","sent":0,"waiting":0,"refused":0})", title},
        {R"({"sent":1,"waiting":0,"refused":0})", title + " — 1 envoyée"},
        {R"({"sent":12,"waiting":3,"refused":1})",
         title + " — 12 envoyées · 3 en attente · 1 refusée"},
        {R"({"sent":0,"waiting":0,"refused":2})", title + " — 2 refusées"},
        {R"({"sent":-1,"waiting":0,"refused":0})", std::nullopt},
        {R"({"sent":"1","waiting":0,"refused":0})", std::nullopt},
        {R"({"waiting":0,"refused":0})", std::nullopt},
        {R"([1,2,3])", std::nullopt},
        {"✅ sent T1-1-x-P", std::nullopt},
    };
    for (const auto& [payload, expected] : cases) {
        SCOPED_TRACE(payload);
        const auto counts = tray_counts(payload);
        // A failed ASSERT leaves the whole test, so later payloads do not run; it also guarantees
        // that expected holds a value when it is dereferenced below.
        ASSERT_EQ(counts.has_value(), expected.has_value());
        if (counts) {
            EXPECT_EQ(tray_tooltip(*counts), *expected);
        }
    }
}

}  // namespace
}  // namespace zorvex::shell
