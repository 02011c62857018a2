/*
 * Checks what the packaged capability file grants, how malformed capability texts are reported and
 * how a refusal is worded. The text goes through parse_capability, which yields either a
 * capability or an error; the capability is then asked about pairs of window and function. The
 * same refusal wording comes back to the page in the shell core's envelopes.
 */
#include "zorvex/shell/capabilities.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zorvex/shell/embedded.hpp"

namespace zorvex::shell {
namespace {

// The granted names are compared as a whole set, so a command added to or taken from the packaged
// file needs the same change here.
TEST(Capabilities, PackagedFileGrantsTheCommandsAndSubscriptionToMainOnly) {
    const auto* file = find_embedded("capabilities/main.json");
    ASSERT_NE(file, nullptr);
    const auto capability = parse_capability(file->text());
    ASSERT_TRUE(capability.ok()) << capability.error();
    EXPECT_EQ(capability.value().windows, std::vector<std::string>{"main"});
    const std::set<std::string, std::less<>> expected = {
        "start_watcher",  "stop_watcher",  "watcher_status", "get_sent_count", "settings_form",
        "check_settings", "save_settings", "pick_folder",    "open_join_file", "discard_join_file",
        "retry_now",      "race_history",  "event_listen",   "event_unlisten"};
    EXPECT_EQ(capability.value().allow, expected);

    struct Case {
        const char* window;
        const char* function;
        bool allowed;
    };
    // Both names must match exactly. "Start_watcher" differs from a granted name by one capital
    // and is denied, a granted function is denied to another window, and an empty name matches
    // nothing.
    const Case cases[] = {
        {"main", "start_watcher", true},   {"main", "event_listen", true},
        {"main", "event_unlisten", true},  {"main", "window_hide", false},
        {"main", "window_show", false},    {"main", "window_set_size", false},
        {"main", "event_emit", false},     {"main", "app_version", false},
        {"main", "Start_watcher", false},  {"main", "", false},
        {"other", "start_watcher", false}, {"", "start_watcher", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " / " + c.function);
        EXPECT_EQ(capability.value().allows(c.window, c.function), c.allowed);
    }
}

TEST(Capabilities, MalformedTextsAreRefusedWithAReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Each text breaks one rule and must give its own reason. The misspelt "alow" is an error
    // rather than ignored, since otherwise the grants under it would vanish without a word.
    const Case cases[] = {
        {"", "capability file is not valid JSON"},
        {"[\"main\"]", "capability file must hold an object"},
        {R"({"allow": ["start_watcher"]})", "capability names no window"},
        {R"({"windows": "main", "allow": []})", "capability member \"windows\" must be a list"},
        {R"({"windows": ["main"], "allow": [1]})",
         "capability member \"allow\" must hold non-empty texts only"},
        {R"({"windows": ["main"], "alow": ["window_hide"]})", "unknown capability member \"alow\""},
        {R"({"windows": ["main"], "identifier": 3})",
         "capability member \"identifier\" must be a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto capability = parse_capability(c.text);
        ASSERT_FALSE(capability.ok());
        EXPECT_EQ(capability.error(), c.error);
    }
}

TEST(Capabilities, RefusalNamesTheFunction) {
    EXPECT_EQ(refusal_text("window_hide"), "Command window_hide not allowed by ACL");
}

}  // namespace
}  // namespace zorvex::shell
