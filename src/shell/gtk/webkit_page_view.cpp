#include "webkit_page_view.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "page_scheme.hpp"
#include "zorvex/shell/event_script.hpp"
#include "zorvex/shell/window_fit.hpp"

namespace zorvex::shell::gtk {

namespace {

GdkPixbuf* pixbuf_from_png(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

// The theme's window colour would show between the window's mapping and the page's first frame.
void paint_background(GtkWidget* widget, const std::string& colour) {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + colour + "; background-image: none; }";
    if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                       GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(css);
}

// The most a window manager's frame adds around the inside on the common desktops (title bar and
// borders): the inside is fitted with room for it, since the frame is known only once mapped.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

// The size asked for where it fits the monitor's work area (the screen less its panels and
// docks), smaller where it does not, maximized where even the minimum does not: never under a
// panel.
void fit_to_monitor(GtkWindow* window, const WindowConfig& w) {
    int width = w.width;
    int height = w.height;
    int least_width = w.min_width;
    int least_height = w.min_height;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    bool maximized = false;
    if (monitor != nullptr) {
        GdkRectangle work{};
        gdk_monitor_get_workarea(monitor, &work);
        const WindowFit fit =
            fit_window({work.x, work.y, work.width, work.height},
                       {work.x, work.y, w.width + kFrameWidth, w.height + kFrameHeight},
                       w.min_width + kFrameWidth, w.min_height + kFrameHeight);
        maximized = fit.maximized;
        if (maximized) {
            // The minimum would keep the window larger than the screen.
            least_width = std::min(least_width, std::max(1, work.width - kFrameWidth));
            least_height = std::min(least_height, std::max(1, work.height - kFrameHeight));
        } else {
            width = fit.frame.width - kFrameWidth;
            height = fit.frame.height - kFrameHeight;
        }
    }
    gtk_window_set_default_size(window, width, height);
    GdkGeometry hints{};
    hints.min_width = least_width;
    hints.min_height = least_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (maximized) gtk_window_maximize(window);
}

bool is_web_address(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://");
}

// Milliseconds since the process started, from the kernel's record of its start time.
long long process_age_ms() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const long long start_ticks = std::atoll(field.c_str());
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long long now_ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
    return now_ms - start_ticks * 1000LL / sysconf(_SC_CLK_TCK);
}

}  // namespace

WebKitPageView::WebKitPageView(GtkApplication* app, WebKitWebContext* context,
                               const AppConfig& config, ShellCore& core,
                               const ShellOptions& options)
    : config_(config),
      core_(core),
      origin_(options.dev_server ? origin_of(kDevServerUrl) : kPackagedOrigin),
      start_uri_(options.dev_server ? std::string(kDevServerUrl) : kPackagedRoot),
      website_origin_(origin_of(config.website_url)) {
    // The bridge: a handler that only scripts of its own world can reach, a relay in that world,
    // and the page's API in the page's world, both in the top frame of the packaged origin only.
    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler,
                                                                           kBridgeWorld);
    g_signal_connect(content_, "script-message-with-reply-received::zorvex", G_CALLBACK(on_message),
                     this);
    const std::string allow = origin_ + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    const std::string relay = config.relay_script_for(origin_);
    WebKitUserScript* relay_script = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow_list, nullptr);
    const std::string page_bridge(config.page_bridge_script);
    WebKitUserScript* page_script =
        webkit_user_script_new(page_bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, relay_script);
    webkit_user_content_manager_add_script(content_, page_script);
    webkit_user_script_unref(relay_script);
    webkit_user_script_unref(page_script);

    // The page is a small panel over a frame: compositing it on the GPU (on Mesa's software GL
    // where there is none) holds about 100 MiB more in the web process than painting it on the
    // CPU, and comes later to its first frame.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, "settings",
        settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    // Until the page's first frame the view shows this colour, and the window behind it the same.
    const WindowConfig& w = config.window;
    if (gdk_rgba_parse(&background_, w.background.c_str())) {
        webkit_web_view_set_background_color(view_, &background_);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), nullptr);

    window_ = gtk_application_window_new(app);
    GtkWindow* window = GTK_WINDOW(window_);
    paint_background(window_, w.background);
    g_signal_connect_after(window_, "realize", G_CALLBACK(on_realize), this);
    gtk_window_set_title(window, w.title.c_str());
    fit_to_monitor(window, w);
    gtk_window_set_resizable(window, w.resizable);
    gtk_window_set_decorated(window, w.decorations);
    gtk_window_set_position(window, w.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    if (GdkPixbuf* icon = pixbuf_from_png(config.icon_png)) {
        gtk_window_set_icon(window, icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    if (!w.zoom_hotkeys)
        g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    if (w.visible) {
        gtk_widget_show_all(window_);
        if (w.focus) gtk_window_present(window);
    } else {
        gtk_widget_show(GTK_WIDGET(view_));  // shown with the window, when it is
    }

    webkit_web_view_load_uri(view_, start_uri_.c_str());
}

WebKitPageView::~WebKitPageView() {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (content_ != nullptr) g_object_unref(content_);
}

void WebKitPageView::show() {
    gtk_widget_show(window_);
}
void WebKitPageView::hide() {
    gtk_widget_hide(window_);
}
void WebKitPageView::focus() {
    gtk_window_present(GTK_WINDOW(window_));
}
void WebKitPageView::set_size(int width, int height) {
    if (width > 0 && height > 0) gtk_window_resize(GTK_WINDOW(window_), width, height);
}

bool WebKitPageView::showing_packaged_page() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && std::string_view(uri).starts_with(origin_ + "/");
}

void WebKitPageView::deliver_event(std::string_view event, std::string_view payload) {
    const std::string script = event_delivery_script(event, payload);
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

gboolean WebKitPageView::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // Closing only hides: the program lives on in the tray until "Quitter".
    static_cast<WebKitPageView*>(self)->hide();
    return TRUE;
}

void WebKitPageView::on_realize(GtkWidget* window, gpointer self) {
    // Between the window's mapping and GTK's first paint of it, X fills it with the window's own
    // background, which GTK leaves unset (the screen behind shows through). Only this call, kept
    // in GTK 3 for the purpose though marked old, sets it.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(window),
                                   &static_cast<WebKitPageView*>(self)->background_);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

gboolean WebKitPageView::on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
    switch (event->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_minus:
        case GDK_KEY_0:
        case GDK_KEY_KP_Add:
        case GDK_KEY_KP_Subtract:
        case GDK_KEY_KP_0:
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean WebKitPageView::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    return (event->state & GDK_CONTROL_MASK) != 0;  // no zooming with the wheel either
}

gboolean WebKitPageView::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    char* text = jsc_value_to_string(value);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    static_cast<WebKitPageView*>(self)->core_.handle_message(
        text != nullptr ? text : "", [reply, context](CallOutcome outcome) {
            JSCValue* answer = jsc_value_new_string(context, outcome.envelope().c_str());
            webkit_script_message_reply_return_value(reply, answer);
            g_object_unref(answer);
            g_object_unref(context);
            webkit_script_message_reply_unref(reply);
        });
    g_free(text);
    return TRUE;
}

bool WebKitPageView::may_navigate_to(const char* uri) const {
    if (uri == nullptr) return false;
    const std::string_view address(uri);
    // The page's own origin, the website its frame shows, and the blank documents frames start as.
    return address.starts_with(origin_ + "/") || origin_of(address) == website_origin_ ||
           address.starts_with("about:");
}

gboolean WebKitPageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    auto* shell = static_cast<WebKitPageView*>(self);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && shell->may_navigate_to(uri)) {
        return FALSE;
    }
    // One window only, and the page never leaves it: a link the user follows out of the site
    // (in a new window, or in the site's frame to another site) opens in the user's browser.
    webkit_policy_decision_ignore(decision);
    if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) && is_web_address(uri)) {
        shell->core_.open_url(uri);
    }
    return TRUE;
}

void WebKitPageView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<WebKitPageView*>(self);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
        case WEBKIT_LOAD_REDIRECTED:
            // The policy check cannot tell the top frame from the website's frame, so a top-level
            // move to the website's origin is caught here and sent back to the page.
            if (!shell->showing_packaged_page()) {
                webkit_web_view_stop_loading(view);
                webkit_web_view_load_uri(view, shell->start_uri_.c_str());
            }
            break;
        case WEBKIT_LOAD_COMMITTED:
            shell->core_.page_replaced();
            break;
        case WEBKIT_LOAD_FINISHED:
            if (!shell->loaded_once_) {
                shell->loaded_once_ = true;
                if (std::getenv("ZORVEX_TRACE_STARTUP") != nullptr) {
                    std::fprintf(stderr, "zorvex-client: page loaded %lld ms after process start\n",
                                 process_age_ms());
                }
            }
            break;
    }
}

}  // namespace zorvex::shell::gtk
