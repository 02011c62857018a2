/*
 * Checks how the host and the origin are cut out of an address, and that the window title shows
 * the host without the path.
 */
#include "zorvex/shell/identity.hpp"

#include <gtest/gtest.h>

namespace zorvex::shell {
namespace {

TEST(Identity, HostAndOriginOfAddresses) {
    struct Case {
        const char* url;
        const char* host;
        const char* origin;
    };
    // The host loses the port and the origin keeps it; both drop user name, password, path, query
    // and fragment. An IPv6 host keeps its brackets, so its inner colons are not taken for a port.
    // Without a scheme the origin is just the host.
    const Case cases[] = {
        {"https://stats.zorvex.gg", "stats.zorvex.gg", "https://stats.zorvex.gg"},
        {"https://stats.zorvex.gg/", "stats.zorvex.gg", "https://stats.zorvex.gg"},
        {"https://stats.zorvex.gg/season/3?tab=1#top", "stats.zorvex.gg",
         "https://stats.zorvex.gg"},
        {"https://stats.zorvex.gg:8443/x", "stats.zorvex.gg", "https://stats.zorvex.gg:8443"},
        {"https://user:pw@stats.zorvex.gg/x", "stats.zorvex.gg", "https://stats.zorvex.gg"},
        {"https://[::1]:8443/", "[::1]", "https://[::1]:8443"},
        {"stats.zorvex.gg/path", "stats.zorvex.gg", "stats.zorvex.gg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(host_of(c.url), c.host);
        EXPECT_EQ(origin_of(c.url), c.origin);
    }
}

TEST(Identity, TitleNamesOnlyTheHost) {
    EXPECT_EQ(window_title("https://stats.zorvex.gg/leaderboard"),
              "Zorvex Stats — stats.zorvex.gg");
}

}  // namespace
}  // namespace zorvex::shell
