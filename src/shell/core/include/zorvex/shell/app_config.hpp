#pragma once
// The application's configuration: identity, the main window, the packaged page and the rules it
// runs under. Built once at start-up, then read only.

#include <string>
#include <string_view>
#include <vector>

#include "zorvex/platform/result.hpp"
#include "zorvex/shell/capabilities.hpp"
#include "zorvex/shell/identity.hpp"

namespace zorvex::shell {

struct WindowConfig {
    std::string label{kMainWindowLabel};
    std::string title;
    int width = 1400;
    int height = 900;
    int min_width = 900;
    int min_height = 600;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool centered = false;
    bool zoom_hotkeys = false;
    // "#rrggbb": the page's own background (its --bg-dark), painted by the window and the view
    // before the page's first frame, so start-up never shows any other colour.
    std::string background;
};

// One file the page's origin serves.
struct PackagedAsset {
    std::string path;  // "/", "/assets/main.js", "/assets/style.css"
    std::string content_type;
    std::string_view body;  // embedded; lives for the process
};

struct AppConfig {
    std::string product_name{kProductName};
    std::string version;
    std::string identifier;
    std::string website_url;
    std::string content_policy;
    WindowConfig window;
    Capability capability;
    std::vector<PackagedAsset> assets;
    std::string_view relay_script;  // has the token __ZORVEX_PACKAGED_ORIGIN__
    std::string_view page_bridge_script;
    std::string_view browser_bridge_script;  // the same API over HTTP, for the panel in a browser
    // The relay of the Windows window (window.chrome.webview); has the same origin token.
    std::string_view webview_relay_script;
    std::string_view icon_png;  // 32×32 RGBA

    // "/index.html" answers as "/"; nullptr when the origin has no such file.
    const PackagedAsset* find_asset(std::string_view path) const;
    // The relay script, told which origin it serves.
    std::string relay_script_for(std::string_view origin) const;
    std::string webview_relay_script_for(std::string_view origin) const;
};

// Fails with a sentence naming what is missing or malformed.
Result<AppConfig> build_app_config(const BuildSettings& settings);
// The same for this build's settings, on a thread with the start-up stack (kStartupStackBytes),
// as the desktop program starts. Fails also when that thread cannot be made.
Result<AppConfig> build_app_config_at_startup();

// The value of the custom property --bg-dark in a style sheet, as "#rrggbb" in lower case; fails
// when it is absent or not six hexadecimal digits.
Result<std::string> page_background(std::string_view style_sheet);

}  // namespace zorvex::shell
