/*
 * Builds the shell's configuration from a fixed set of build settings and checks what comes out:
 * identity, window, content policy, served assets, icon and relay scripts. Building returns either
 * a value or an error text, so each test asserts success before it takes the value, or failure
 * before it reads the error. The assets are the ones packaged with the program, so these tests
 * also fail when the page, style sheet or icon no longer fits the code. The colour parser is
 * tested apart, on small sheets of its own.
 */
#include "zorvex/shell/app_config.hpp"

#include <gtest/gtest.h>

#include "zorvex/shell/content_policy.hpp"

namespace zorvex::shell {
namespace {

// The values are matched to fields by position, so reordering the fields of BuildSettings would
// silently swap these strings. Each call returns a fresh copy that a test may change.
BuildSettings settings() {
    return {"0.2.0",
            "gg.zorvex.client",
            "https://stats.example.gg",
            "https://db.example.io",
            "https://fonts.example.com",
            "https://files.example.com"};
}

TEST(AppConfig, IdentityWindowAndPolicy) {
    const auto built = build_app_config(settings());
    // ASSERT leaves the test at once, so value() is not reached when building failed, and the
    // error text is printed instead.
    ASSERT_TRUE(built.ok()) << built.error();
    // This refers into the result, so the result must stay alive as long as the reference is used.
    const AppConfig& config = built.value();
    EXPECT_EQ(config.product_name, "Zorvex Client");
    EXPECT_EQ(config.version, "0.2.0");
    EXPECT_EQ(config.identifier, "gg.zorvex.client");
    EXPECT_EQ(config.window.label, "main");
    EXPECT_EQ(config.window.title, "Zorvex Stats — stats.example.gg");
    EXPECT_EQ(std::tuple(config.window.width, config.window.height, config.window.min_width,
                         config.window.min_height),
              std::tuple(1400, 900, 900, 600));
    EXPECT_FALSE(config.window.centered);
    EXPECT_FALSE(config.window.zoom_hotkeys);
    // The expected policy comes from the same function the policy tests would use, so this checks
    // only that the four addresses are passed on in the right order, not the wording of the
    // policy.
    EXPECT_EQ(config.content_policy,
              content_security_policy({"https://stats.example.gg", "https://db.example.io",
                                       "https://fonts.example.com", "https://files.example.com"}));
}

TEST(AppConfig, ServesThePageAndItsTwoAssets) {
    const auto built = build_app_config(settings());
    ASSERT_TRUE(built.ok()) << built.error();
    const AppConfig& config = built.value();
    struct Case {
        const char* path;
        const char* served_as;  // nullptr: not served
        const char* content_type;
    };
    // Two paths lead to the page, but the asset found carries one name: /index.html yields the
    // asset whose path is "/". Lookup needs the full path, so neither a bare file name nor a
    // folder matches.
    const Case cases[] = {
        {"/", "/", "text/html; charset=utf-8"},
        {"/index.html", "/", "text/html; charset=utf-8"},
        {"/assets/main.js", "/assets/main.js", "text/javascript; charset=utf-8"},
        {"/assets/style.css", "/assets/style.css", "text/css; charset=utf-8"},
        {"/main.js", nullptr, nullptr},
        {"/assets/", nullptr, nullptr},
        {"/capabilities/main.json", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto* asset = config.find_asset(c.path);
        if (c.served_as == nullptr) {
            EXPECT_EQ(asset, nullptr);
            continue;
        }
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->path, c.served_as);
        EXPECT_EQ(asset->content_type, c.content_type);
        EXPECT_FALSE(asset->body.empty());
    }
    // The frame's source was filled in when the page was packaged.
    const auto page = config.find_asset("/")->body;
    // A placeholder left in the page would mean the packaging step did not fill in the website's
    // address.
    EXPECT_EQ(page.find("__ZORVEX_WEBSITE_URL__"), std::string_view::npos);
    EXPECT_NE(page.find("id=\"webFrame\""), std::string_view::npos);
}

TEST(AppConfig, IconIsA32PixelRgbaPng) {
    const auto built = build_app_config(settings());
    ASSERT_TRUE(built.ok()) << built.error();
    const auto png = built.value().icon_png;
    // The last field read below ends at byte 26. A PNG opens with an 8-byte signature, then a
    // 4-byte length and the chunk type at offset 12. Width and height follow at 16 and 20,
    // big-endian, so 00 00 00 20 is 32; bit depth and colour type are at 24 and 25.
    ASSERT_GE(png.size(), 26u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // The length is given because the literal begins with a NUL and would otherwise count as
    // empty.
    EXPECT_EQ(png.substr(16, 8), std::string_view("\0\0\0\x20\0\0\0\x20", 8));  // 32 × 32
    EXPECT_EQ(png.substr(24, 2), std::string_view("\x08\x06", 2));              // 8-bit RGBA
}

TEST(AppConfig, RelayIsToldItsOrigin) {
    const auto built = build_app_config(settings());
    ASSERT_TRUE(built.ok()) << built.error();
    struct Case {
        const char* name;
        std::string relay;
        const char* origin;
        const char* channel;  // what the relay posts through
    };
    const AppConfig& config = built.value();
    // The list keeps both cases alive for the whole loop, so holding them by reference is sound.
    // The two engines load the page from different origins and post through different objects,
    // hence a script for each.
    for (const Case& c :
         {Case{"WebKitGTK", config.relay_script_for("zorvex://app"), "zorvex://app",
               "window.webkit.messageHandlers.zorvex"},
          Case{"WebView2", config.webview_relay_script_for("https://app.zorvex.invalid"),
               "https://app.zorvex.invalid", "window.chrome?.webview"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.relay.find("__ZORVEX_PACKAGED_ORIGIN__"), std::string::npos);
        // The quotes are part of the search, so the origin must stand as a complete string literal
        // and not merely as the start of a longer address.
        EXPECT_NE(c.relay.find(std::string("\"") + c.origin + "\""), std::string::npos);
        EXPECT_NE(c.relay.find(c.channel), std::string::npos);
        // Only the top frame of the packaged origin is ever served.
        EXPECT_NE(c.relay.find("window.top !== window"), std::string::npos);
    }
}

TEST(AppConfig, WindowBackgroundIsThePagesOwn) {
    const auto built = build_app_config(settings());
    ASSERT_TRUE(built.ok()) << built.error();
    const auto sheet = built.value().find_asset("/assets/style.css")->body;
    // The search is for one exact spelling: a single space after the colon, then the colour, then
    // a semicolon. page_background also accepts no space and turns upper case into lower, so a
    // sheet written that way would parse and still fail here.
    EXPECT_NE(sheet.find("--bg-dark: " + built.value().window.background + ";"),
              std::string_view::npos);
}

TEST(AppConfig, PageBackgroundFromTheStyleSheet) {
    struct Case {
        const char* label;
        const char* sheet;
        const char* colour;  // nullptr: an error
        const char* error;
    };
    // A value must be # and exactly six hex digits. Eight digits are refused rather than cut to
    // the first six, and a sheet that ends after four must not be read past its end. A missing
    // variable and an unusable value give different errors, so the message tells which to mend.
    const Case cases[] = {
        {"root variable", ":root {\n  --bg-panel: #131a2e;\n  --bg-dark: #0d1220;\n}", "#0d1220",
         ""},
        {"no space, upper case, last in block", ":root{--bg-dark:#0D12AF}", "#0d12af", ""},
        {"tab before the value", ":root { --bg-dark:\t#abcdef; }", "#abcdef", ""},
        {"absent", ":root { --bg-panel: #131a2e; }", nullptr, "style.css defines no --bg-dark"},
        {"three digits", ":root { --bg-dark: #012; }", nullptr,
         "style.css: --bg-dark is not a #rrggbb colour"},
        {"eight digits", ":root { --bg-dark: #0d1220ff; }", nullptr,
         "style.css: --bg-dark is not a #rrggbb colour"},
        {"not hexadecimal", ":root { --bg-dark: #0d12g0; }", nullptr,
         "style.css: --bg-dark is not a #rrggbb colour"},
        {"a name", ":root { --bg-dark: black; }", nullptr,
         "style.css: --bg-dark is not a #rrggbb colour"},
        {"cut short", ":root { --bg-dark: #0d12", nullptr,
         "style.css: --bg-dark is not a #rrggbb colour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto colour = page_background(c.sheet);
        if (c.colour == nullptr) {
            ASSERT_FALSE(colour.ok());
            EXPECT_EQ(colour.error(), c.error);
        } else {
            ASSERT_TRUE(colour.ok()) << colour.error();
            EXPECT_EQ(colour.value(), c.colour);
        }
    }
}

TEST(AppConfig, AddressesMustBeHttpsOrigins) {
    struct Case {
        const char* website;
        const char* error;
    };
    const Case cases[] = {
        {"http://stats.example.gg",
         "the website address \"http://stats.example.gg\" is not an https origin without path"},
        {"https://stats.example.gg/home",
         "the website address \"https://stats.example.gg/home\" is not an https origin without "
         "path"},
        {"https://", "the website address \"https://\" is not an https origin without path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.website);
        // Only the website address is changed and the other settings stay good, so a failure can
        // come only from it. The rows cover a wrong scheme, a path after the host, and a scheme
        // with no host at all.
        auto s = settings();
        s.website_url = c.website;
        const auto built = build_app_config(s);
        ASSERT_FALSE(built.ok());
        EXPECT_EQ(built.error(), c.error);
    }
}

}  // namespace
}  // namespace zorvex::shell
