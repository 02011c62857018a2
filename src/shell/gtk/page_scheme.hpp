#pragma once
// The packaged page's origin: a custom URI scheme served from the embedded files.

#include <webkit2/webkit2.h>

#include "zorvex/shell/app_config.hpp"

namespace zorvex::shell::gtk {

inline constexpr const char* kPageScheme = "zorvex";
inline constexpr const char* kPackagedOrigin = "zorvex://app";
inline constexpr const char* kPackagedRoot = "zorvex://app/";

// Serves config's assets under zorvex://app/, each response with its Content-Type and the content
// security policy. `config` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const AppConfig& config);

}  // namespace zorvex::shell::gtk
