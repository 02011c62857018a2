#pragma once
// The page in the window "main" on the system's web view, when this build carries one
// (page_view_webview2.cpp); without the SDK, page_view_none.cpp says there is none.

#include <memory>

#include "zorvex/shell/desktop_backend.hpp"

namespace zorvex::shell::win32 {

// Fails with a sentence carrying the HRESULT when the runtime or its loader is missing or
// refuses; `failed` hears of a refusal that comes later.
Result<std::unique_ptr<PageView>> open_page_view(const AppConfig& config, ShellCore& core,
                                                 const ShellOptions& options,
                                                 PageViewFailed failed);

}  // namespace zorvex::shell::win32
