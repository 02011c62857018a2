/*
 * Assembles the application's configuration from the build settings and the embedded files,
 * stopping at the first problem and returning it as an error text. The build checks the addresses,
 * derives the window title and the content policy from them, parses the capability text, fills the
 * asset list and then reads the background colour out of the style sheet in that list. Assets and
 * scripts are views into the embedded data; a relay script is copied only when it is asked for
 * with its origin filled in. The start-up variant runs the same build on another thread and hands
 * its result back.
 */
#include "zorvex/shell/app_config.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "zorvex/shell/content_policy.hpp"
#include "zorvex/shell/embedded.hpp"
#include "zorvex/shell/large_stack.hpp"

namespace zorvex::shell {

// The name must match exactly, case included. The pointer leads to the table's own entry, not to a
// copy, so it stays good after the loop.
const EmbeddedFile* find_embedded(std::string_view name) {
    for (const auto& file : embedded_files()) {
        if (name == file.name) return &file;
    }
    return nullptr;
}

const PackagedAsset* AppConfig::find_asset(std::string_view path) const {
    // Apart from these two spellings of the start page the match is exact: a path that still
    // carries a query, such as "/?a=1", finds nothing.
    if (path == "/index.html" || path.empty()) path = "/";
    for (const auto& asset : assets) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

namespace {

std::string told_its_origin(std::string_view relay, std::string_view origin) {
    static constexpr std::string_view token = "__ZORVEX_PACKAGED_ORIGIN__";
    std::string script(relay);
    // Only the first occurrence of the token is replaced, and a script without the token comes
    // back unchanged.
    if (const auto at = script.find(token); at != std::string::npos) {
        script.replace(at, token.size(), origin);
    }
    return script;
}

}  // namespace

std::string AppConfig::relay_script_for(std::string_view origin) const {
    return told_its_origin(relay_script, origin);
}

std::string AppConfig::webview_relay_script_for(std::string_view origin) const {
    return told_its_origin(webview_relay_script, origin);
}

namespace {

Result<std::string_view> embedded_text(std::string_view name) {
    const auto* file = find_embedded(name);
    if (file == nullptr) return Error{"the packaged file " + std::string(name) + " is missing"};
    return file->text();
}

bool is_https_origin(std::string_view url) {
    return url.starts_with("https://") && url.size() > 8 && origin_of(url) == url;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

Result<std::string> page_background(std::string_view style_sheet) {
    static constexpr std::string_view property = "--bg-dark:";
    const auto at = style_sheet.find(property);
    if (at == std::string_view::npos) return Error{"style.css defines no --bg-dark"};
    std::string_view value = style_sheet.substr(at + property.size());
    // When only blanks follow the property, the search gives npos; min turns that into the full
    // length, since removing more than the view holds is undefined. The value is then empty and
    // fails the test below.
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    // The length is tested first, so the indexing stays in range. The eighth character must not be
    // a hex digit: "#1A2b3c;" passes and gives "#1a2b3c", while the eight-digit "#1a2b3c44" is
    // refused rather than cut short.
    const bool six_digits = value.size() >= 7 && value[0] == '#' &&
                            std::all_of(value.begin() + 1, value.begin() + 7, is_hex_digit) &&
                            (value.size() == 7 || !is_hex_digit(value[7]));
    if (!six_digits) return Error{"style.css: --bg-dark is not a #rrggbb colour"};
    std::string colour(value.substr(0, 7));
    for (char& c : colour) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return colour;
}

Result<AppConfig> build_app_config(const BuildSettings& settings) {
    // The addresses are checked before anything is derived from them, because the content policy
    // inserts them as they are given.
    for (const auto& [what, url] : {std::pair{"website address", &settings.website_url},
                                    std::pair{"backend origin", &settings.backend_origin},
                                    std::pair{"web-font style-sheet host", &settings.font_css_host},
                                    std::pair{"web-font file host", &settings.font_file_host}}) {
        if (!is_https_origin(*url)) {
            return Error{std::string("the ") + what + " \"" + *url +
                         "\" is not an https origin without path"};
        }
    }

    AppConfig config;
    config.version = settings.version;
    config.identifier = settings.app_id;
    config.website_url = settings.website_url;
    config.window.title = window_title(settings.website_url);
    config.content_policy =
        content_security_policy({settings.website_url, settings.backend_origin,
                                 settings.font_css_host, settings.font_file_host});

    const auto capability_text = embedded_text("capabilities/main.json");
    if (!capability_text) return Error{capability_text.error()};
    auto capability = parse_capability(capability_text.value());
    if (!capability) return Error{"capabilities/main.json: " + capability.error()};
    config.capability = std::move(capability).value();

    struct Served {
        const char* file;
        const char* path;
        const char* content_type;
    };
    for (const Served& served :
         {Served{"index.html", "/", "text/html; charset=utf-8"},
          Served{"main.js", "/assets/main.js", "text/javascript; charset=utf-8"},
          Served{"uploads.js", "/assets/uploads.js", "text/javascript; charset=utf-8"},
          Served{"offline.js", "/assets/offline.js", "text/javascript; charset=utf-8"},
          Served{"style.css", "/assets/style.css", "text/css; charset=utf-8"}}) {
        // One absent file fails the whole build, so a finished configuration has every asset of
        // this list.
        const auto body = embedded_text(served.file);
        if (!body) return Error{body.error()};
        config.assets.push_back({served.path, served.content_type, body.value()});
    }
    // The result of find_asset is used without a null test because the loop above has either added
    // this path or returned. Taking style.css out of that list, or changing its path, would break
    // this line.
    auto background = page_background(config.find_asset("/assets/style.css")->body);
    if (!background) return Error{background.error()};
    config.window.background = std::move(background).value();
    // Pairs each file with the member that receives it. The icon travels as a text view too; its
    // length comes from the embedded table, so zero bytes inside it do not cut it short.
    for (auto [name, slot] : {std::pair{"relay.js", &config.relay_script},
                              std::pair{"page_bridge.js", &config.page_bridge_script},
                              std::pair{"browser_bridge.js", &config.browser_bridge_script},
                              std::pair{"webview2_relay.js", &config.webview_relay_script},
                              std::pair{"icons/32x32.png", &config.icon_png}}) {
        const auto body = embedded_text(name);
        if (!body) return Error{body.error()};
        *slot = body.value();
    }
    return config;
}

Result<AppConfig> build_app_config_at_startup() {
    // The lambda fills this from the other thread. Capturing it by reference works because
    // run_with_stack returns only after the work has ended.
    std::optional<Result<AppConfig>> built;
    if (const Status started = run_with_stack(
            kStartupStackBytes, [&] { built.emplace(build_app_config(build_settings())); });
        !started) {
        return Error{started.error()};
    }
    // Reached only when the thread ran, so the optional holds a result. That result may itself be
    // an error of the build, which is passed on as it is.
    return std::move(*built);
}

}  // namespace zorvex::shell
