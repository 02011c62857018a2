/*
 * Pins the Content-Security-Policy text that is built from four origins, including which origin
 * lands in which directive and how the WebSocket address is derived from the first one.
 */
#include "zorvex/shell/content_policy.hpp"

#include <gtest/gtest.h>

namespace zorvex::shell {
namespace {

// The whole text is compared, so order and spacing count too. The third origin appears beyond
// default-src only in style-src, the fourth only in font-src, and the first also as a frame source
// and a wss address.
TEST(ContentPolicy, SevenDirectivesInOrderWithEveryOrigin) {
    const PolicyOrigins origins{"https://stats.example.gg", "https://db.example.io",
                                "https://fonts.example.com", "https://files.example.com"};
    EXPECT_EQ(content_security_policy(origins),
              "default-src 'self' https://stats.example.gg https://db.example.io "
              "https://fonts.example.com https://files.example.com; "
              "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
              "style-src 'self' 'unsafe-inline' https://fonts.example.com; "
              "frame-src https://stats.example.gg; "
              "img-src 'self' https://stats.example.gg https://db.example.io data: blob:; "
              "connect-src 'self' https://stats.example.gg https://db.example.io "
              "wss://stats.example.gg; "
              "font-src 'self' https://files.example.com data:");
}

TEST(ContentPolicy, SecureWebSocketUsesTheWebsiteHostWithoutPort) {
    const PolicyOrigins origins{"https://stats.example.gg:8443", "https://db", "https://f",
                                "https://g"};
    // Port 8443 stays in the https entry but is dropped from the wss one.
    const auto policy = content_security_policy(origins);
    EXPECT_NE(
        policy.find(
            "connect-src 'self' https://stats.example.gg:8443 https://db wss://stats.example.gg;"),
        std::string::npos)
        << policy;
}

}  // namespace
}  // namespace zorvex::shell
