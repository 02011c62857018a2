// The yardstick for the shell's memory and start-up time: a bare WebKitGTK window of the same
// size showing the same packaged page from the same kind of custom scheme, with no bridge, no
// tray, no watcher. With ZORVEX_TRACE_STARTUP set it reports when the page has loaded.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "zorvex/shell/app_config.hpp"

namespace {

using zorvex::shell::AppConfig;

// Answers one request for the custom scheme from the AppConfig given as user data. The request's
// path picks the asset, and a path without one ends the request with a not-found error.
void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& config = *static_cast<const AppConfig*>(data);
    const auto* asset = config.find_asset(webkit_uri_scheme_request_get_path(request));
    if (asset == nullptr) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream reads the asset's bytes in place: no copy is made, and the null destroy function
    // means nobody frees them. The AppConfig must therefore stay alive and unchanged while a load
    // may still be reading.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->body.data(), static_cast<gssize>(asset->body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    // The response wants the bare type, so parameters are cut off: "text/html; charset=utf-8"
    // gives "text/html". Without a ';' find returns npos and the whole text is kept. The full
    // value still goes out in the Content-Type header.
    const std::string mime = asset->content_type.substr(0, asset->content_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", config.content_policy.c_str());
    // The response takes over the headers, which is why they are not released here while the
    // response and the stream are.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Subtracts the process's start time, which the kernel gives in clock ticks since boot, from the
// time since boot. With 100 ticks a second, a start at tick 500 is 5000 ms, so at 5.8 s after boot
// the age is 800 ms.
long long process_age_ms() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program name in field 2 stands in parentheses and may itself hold spaces or ')', so
    // counting starts after the last ')'. Skipping two characters lands on field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // The extraction in the condition does the work: each round overwrites `field`, which ends up
    // holding field 22, the start time.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000 -
           std::atoll(field.c_str()) * 1000LL / sysconf(_SC_CLK_TCK);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // The page may finish loading again later, but start-up is measured by the first time alone.
    static bool reported = false;
    if (event != WEBKIT_LOAD_FINISHED || reported) return;
    reported = true;
    if (std::getenv("ZORVEX_TRACE_STARTUP") != nullptr) {
        std::fprintf(stderr, "bare view: page loaded %lld ms after process start\n",
                     process_age_ms());
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    auto built = zorvex::shell::build_app_config(zorvex::shell::build_settings());
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 1;
    }
    // Lives until main returns, after gtk_main, because serve and its streams point into it. The
    // const_cast below only satisfies the gpointer parameter; serve casts straight back to const.
    const AppConfig config = std::move(built).value();
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "zorvex", serve,
                                           const_cast<AppConfig*>(&config), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "zorvex");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zorvex");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The settings of the program's own view, so that only what the program adds is compared.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    GdkRGBA background{};
    if (gdk_rgba_parse(&background, config.window.background.c_str())) {
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    }
    // Connected before the load is started, so the finished event cannot be missed.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "zorvex://app/");
    gtk_main();
    return 0;
}
