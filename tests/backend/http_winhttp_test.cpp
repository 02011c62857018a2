// How the WinHTTP transport opens its session: with the user's proxy settings where the system
// knows them, with the system's default elsewhere.

#include <gtest/gtest.h>

#include <vector>

#include "winhttp_session.hpp"

namespace zorvex::backend::detail {
namespace {

// What the stand-in for WinHttpOpen was asked, and which types it refuses.
std::vector<DWORD> asked;
// Both lists are globals because `fake_open` is passed as a plain function and can carry no state
// of its own.
std::vector<DWORD> refused;
// Only a recognisable non-null value to compare with; it is no real handle, so it must not be
// passed to WinHTTP or closed.
HINTERNET const fake_session = reinterpret_cast<HINTERNET>(0x1234);

// Records the access type before deciding, so refused attempts show up in `asked` too, in call
// order.
HINTERNET WINAPI fake_open(LPCWSTR, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
    asked.push_back(access);
    EXPECT_EQ(proxy, nullptr);
    EXPECT_EQ(bypass, nullptr);
    EXPECT_EQ(flags, 0u);
    for (DWORD r : refused) {
        if (r == access) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    return fake_session;
}

TEST(WinHttpSession, AsksForTheUsersProxySettingsAndFallsBackToTheDefault) {
    struct Case {
        const char* label;
        // `asked` is the exact sequence: a single entry also proves that no second attempt follows
        // a success.
        std::vector<DWORD> refused, asked;
        bool opened;
    } cases[] = {
        {"Windows 8.1 and later", {}, {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY}, true},
        {"an older system refuses the automatic type",
         {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY},
         {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
         true},
        {"nothing opens",
         {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
         {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Needed for each case, or the calls of the previous one would still be in the list.
        asked.clear();
        refused = c.refused;
        const HINTERNET session = open_session(fake_open);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(session, c.opened ? fake_session : nullptr);
        if (!c.opened) {
            // The error of the last refused attempt must still be readable after `open_session`
            // returns null.
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
    }
}

TEST(WinHttpSession, TheSystemOpensOne) {
    // Without an argument the real system call is used, so this handle, unlike the fake one, has
    // to be closed.
    const HINTERNET session = open_session();
    ASSERT_NE(session, nullptr) << ::GetLastError();
    ::WinHttpCloseHandle(session);
}

}  // namespace
}  // namespace zorvex::backend::detail
