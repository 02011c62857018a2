#pragma once
// The application's identity and build-time addresses, and the texts derived from them.

#include <string>
#include <string_view>

namespace zorvex::shell {

inline constexpr std::string_view kProductName = "Zorvex Client";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kTrayTitle = "Zorvex Client — Watcher";
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173/";

// Values fixed when the program is built.
struct BuildSettings {
    std::string version;
    std::string app_id;
    std::string website_url;     // https origin of the statistics website
    std::string backend_origin;  // https origin of the Appwrite server
    std::string font_css_host;   // https origin serving web-font style sheets
    std::string font_file_host;  // https origin serving web-font files
};
const BuildSettings& build_settings();

// The host name of an absolute URL: "https://stats.example.gg:8443/x" gives "stats.example.gg".
// A text without "://" is taken as starting with the host.
std::string host_of(std::string_view url);
// Scheme, "://" and host (and port, if any), without path: the form the content policy uses.
std::string origin_of(std::string_view url);

// "Zorvex Stats — {host}"
std::string window_title(std::string_view website_url);

}  // namespace zorvex::shell
