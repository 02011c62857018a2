#pragma once
// The GTK back end of the main window: a GtkApplicationWindow holding the WebKit view of the page,
// with the bridge's script world and message handler.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "zorvex/shell/app.hpp"
#include "zorvex/shell/app_config.hpp"
#include "zorvex/shell/desktop_backend.hpp"
#include "zorvex/shell/shell_core.hpp"

namespace zorvex::shell::gtk {

inline constexpr const char* kBridgeWorld = "zorvex-bridge";
inline constexpr const char* kBridgeHandler = "zorvex";

class WebKitPageView final : public PageView {
  public:
    // Creates the window "main" and its view and starts loading the page. UI thread only.
    WebKitPageView(GtkApplication* app, WebKitWebContext* context, const AppConfig& config,
                   ShellCore& core, const ShellOptions& options);
    ~WebKitPageView() override;
    WebKitPageView(const WebKitPageView&) = delete;
    WebKitPageView& operator=(const WebKitPageView&) = delete;

    void show() override;
    void hide() override;
    void focus() override;
    void set_size(int width, int height) override;

    bool showing_packaged_page() const override;
    void deliver_event(std::string_view event, std::string_view payload) override;

    WebKitWebView* view() const { return view_; }
    GtkWindow* window() const { return GTK_WINDOW(window_); }

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_realize(GtkWidget* window, gpointer self);

    bool may_navigate_to(const char* uri) const;

    const AppConfig& config_;
    ShellCore& core_;
    std::string origin_;     // the packaged page's origin
    std::string start_uri_;  // where the main view goes and returns to
    std::string website_origin_;
    GdkRGBA background_{};  // the page's background
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    bool loaded_once_ = false;
};

}  // namespace zorvex::shell::gtk
