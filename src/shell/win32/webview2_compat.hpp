#pragma once
// The WebView2 SDK's header as mingw-w64 sees it. The header is used as the SDK ships it; what
// mingw-w64 lacks is supplied here, in one place:
// - it includes "EventToken.h", which mingw-w64 spells eventtoken.h (the build makes a
//   one-line EventToken.h that includes it);
// - mingw-w64's __uuidof needs each interface's IID declared for it, for the interfaces the
//   program asks for through ComPtr::As.

#include <windows.h>
#include <WebView2.h>
#include <objbase.h>
#include <wrl/client.h>

__CRT_UUID_DECL(ICoreWebView2Controller2, 0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47, 0xee, 0x3f,
                0xa9, 0x6e, 0xab)
