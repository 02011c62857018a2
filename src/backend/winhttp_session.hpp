#pragma once
// How the WinHTTP transport opens its session, apart so that a test can see which proxy
// setting it asks for and what it does when the system refuses it. Internal to zorvex_backend.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winhttp.h>

// The value Microsoft documents for Windows 8.1 and later, for headers that lack it.
#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace zorvex::backend::detail {

using WinHttpOpenFunction = HINTERNET(WINAPI*)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);

// A session that finds proxies as the user's own settings say, or with the system's default
// setting where the system does not know that way; nullptr (GetLastError says why) when neither
// opens. `open` is WinHttpOpen, or a stand-in for it.
HINTERNET open_session(WinHttpOpenFunction open = ::WinHttpOpen);

}  // namespace zorvex::backend::detail
