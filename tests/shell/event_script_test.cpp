/*
 * Checks how an event and its payload become a JSON envelope, and how that envelope becomes the
 * script call that hands it to the page.
 */
#include "zorvex/shell/event_script.hpp"

#include <gtest/gtest.h>

namespace zorvex::shell {
namespace {

TEST(EventScript, PayloadsAreSafeInsideAScript) {
    struct Case {
        const char* label;
        std::string payload;
        std::string json;  // the payload as written in the envelope
    };
    // An HTML parser ends a script at "</script" even inside a string, so "</" is written "<\/",
    // which JSON reads back as the same text. The separators U+2028 and U+2029 are escaped, and
    // the invalid byte FF becomes U+FFFD instead of making the envelope fail.
    const Case cases[] = {
        {"plain", "app-ready", R"("app-ready")"},
        {"emoji and dash", "cfg loaded — log_dir: C:\\logs", R"("cfg loaded — log_dir: C:\\logs")"},
        {"script end tag", "</script><script>alert(1)</script>",
         R"("<\/script><script>alert(1)<\/script>")"},
        {"markup and quotes", "<b>&\"'", R"("<b>&\"'")"},
        {"line breaks", "a\nb\r\u0001", R"("a\nb\r\u0001")"},
        {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"invalid UTF-8", std::string("bad \xff byte"), "\"bad \xEF\xBF\xBD byte\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(event_envelope_json("watcher-event", c.payload),
                  R"({"event":"watcher-event","payload":)" + c.json + "}");
    }
}

TEST(EventScript, DeliveryScriptCallsTheRelay) {
    EXPECT_EQ(event_delivery_script("tray-action", "stop_watcher"),
              R"(__zorvexDeliver({"event":"tray-action","payload":"stop_watcher"});)");
}

}  // namespace
}  // namespace zorvex::shell
