// The GTK back end's primitives: GLib's main context as the UI thread, a unique GtkApplication
// (a second start hands over to the first through the session bus), the window with its WebKit
// view, the AppIndicator tray. The start-up itself is the shell core's run_shell.

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gtk_tray.hpp"
#include "page_scheme.hpp"
#include "ui_thread.hpp"
#include "webkit_page_view.hpp"
#include "zorvex/shell/app.hpp"
#include "zorvex/shell/desktop_backend.hpp"

namespace zorvex::shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* view = *static_cast<gtk::WebKitPageView**>(data);
    return view != nullptr ? view->view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    webkit_application_info_set_version(info, 0, 2, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

class GtkBackend final : public DesktopBackend {
  public:
    GtkBackend(int argc, char** argv) : program_name_(argc > 0 ? argv[0] : nullptr) {}
    ~GtkBackend() override { release(); }
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    PostToUi poster() override { return gtk::post_to_ui; }

    // The GtkApplication hands a second start over by itself, through activate.
    Result<bool> claim_session(const AppConfig&) override { return true; }

    // A unique application on the session bus, so a second start hands over to the first.
    // Without a bus (or when the name cannot be had) every copy runs on its own.
    Status prepare(const AppConfig& config, const ShellOptions& options) override {
        // Files on the command line (a join file) go to the running copy's "open".
        const auto unique = static_cast<GApplicationFlags>(
            (options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS) |
            G_APPLICATION_HANDLES_OPEN);
        app_ = gtk_application_new(config.identifier.c_str(), unique);
        if (!g_application_register(G_APPLICATION(app_), nullptr, nullptr)) {
            g_object_unref(app_);
            app_ = gtk_application_new(config.identifier.c_str(),
                                       static_cast<GApplicationFlags>(G_APPLICATION_NON_UNIQUE |
                                                                      G_APPLICATION_HANDLES_OPEN));
            g_application_register(G_APPLICATION(app_), nullptr, nullptr);
        }
        if (options.join_file) join_file_ = options.join_file->string();
        // A click on a notification activates this action of the application, whichever
        // notification service delivers it.
        GSimpleAction* show = g_simple_action_new(kShowPanelAction, nullptr);
        g_signal_connect(show, "activate", G_CALLBACK(on_show_panel), this);
        g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(show));
        g_object_unref(show);
        learn_body_markup();
        return success();
    }

    static gboolean on_quit_signal(gpointer self) {
        static_cast<GtkBackend*>(self)->exit(0);
        return G_SOURCE_CONTINUE;
    }

    Result<int> run_loop(std::function<void()> activated) override {
        activated_ = std::move(activated);
        g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
        g_signal_connect(app_, "open", G_CALLBACK(on_open), this);
        // The command line was read by main; GApplication sees only the program name, and the
        // join file, which it hands to the running copy when there is one ("open").
        char* args[] = {
            program_name_ != nullptr ? program_name_ : const_cast<char*>("zorvex-client"),
            join_file_.empty() ? nullptr : join_file_.data(), nullptr};
        const int count = join_file_.empty() ? 1 : 2;
        // A logout, `systemctl --user stop` or `kill` ends the program as "Quitter" does:
        // status 0, the watcher stopped and joined first.
        const guint term = g_unix_signal_add(SIGTERM, on_quit_signal, this);
        const guint interrupt = g_unix_signal_add(SIGINT, on_quit_signal, this);
        const int status = g_application_run(G_APPLICATION(app_), count, args);
        g_source_remove(term);
        g_source_remove(interrupt);
        if (requested_ >= 0) return requested_;
        if (status != 0) {
            return Error{"the event loop ended with status " + std::to_string(status)};
        }
        return 0;
    }

    Result<std::unique_ptr<PageView>> open_page_view(const AppConfig& config, ShellCore& core,
                                                     const ShellOptions& options,
                                                     PageViewFailed) override {
        WebKitWebContext* context = webkit_web_context_get_default();
        // One page that never navigates: no back-forward or page cache is worth its memory.
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        if (options.automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                             &view_);
        }
        if (!options.dev_server) gtk::register_page_scheme(context, config);
        auto view = std::make_unique<gtk::WebKitPageView>(GTK_APPLICATION(app_), context, config,
                                                          core, options);
        view_ = view.get();
        return std::unique_ptr<PageView>(std::move(view));
    }

    Status create_tray(const AppConfig& config, TrayActions& actions) override {
        auto tray = gtk::GtkTray::create(config, actions);
        if (!tray) return Error{tray.error()};
        tray_ = std::move(tray).value();
        tray_actions_ = &actions;
        if (!tooltip_.empty()) tray_->set_title(tooltip_);
        // No window keeps the application running when the browser carries the page; the
        // tray's "Quitter" ends it.
        if (view_ == nullptr) {
            g_application_hold(G_APPLICATION(app_));
            held_ = true;
        }
        return success();
    }

    void set_tray_tooltip(const std::string& text) override {
        tooltip_ = text;
        if (tray_) tray_->set_title(text);
    }

    // Through the desktop's notification service, by way of the application on the session
    // bus; GLib reports a service that does not answer with one warning and nothing else.
    void notify(const Notification& notification) override {
        if (app_ == nullptr || !g_application_get_is_registered(G_APPLICATION(app_))) return;
        GNotification* note = g_notification_new(notification.title.c_str());
        if (body_markup_) {
            gchar* escaped = g_markup_escape_text(notification.body.c_str(), -1);
            g_notification_set_body(note, escaped);
            g_free(escaped);
        } else {
            g_notification_set_body(note, notification.body.c_str());
        }
        g_notification_set_default_action(note, "app.show-panel");
        g_application_send_notification(G_APPLICATION(app_), nullptr, note);
        g_object_unref(note);
    }

    void open_url(std::string_view url) override {
        const std::string address(url);
        g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);  // failure ignored
    }

    // GTK's own folder chooser (the portal's where the desktop has one), over the window when
    // there is one. Answers when the player chooses or cancels; the loop runs meanwhile.
    void pick_folder(std::string_view start, FolderPicked done) override {
        if (chooser_ != nullptr) {
            done(Error{"a folder picker is already open"});
            return;
        }
        GtkWindow* parent = view_ != nullptr ? view_->window() : nullptr;
        chooser_ = gtk_file_chooser_native_new("Dossier des logs de Ryujinx", parent,
                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choisir",
                                               "Annuler");
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser_), parent != nullptr);
        const std::string folder(start);
        if (!folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
            GFile* file = g_file_new_for_path(folder.c_str());
            gtk_file_chooser_set_current_folder_file(GTK_FILE_CHOOSER(chooser_), file, nullptr);
            g_object_unref(file);
        }
        picked_ = std::move(done);
        g_signal_connect(chooser_, "response", G_CALLBACK(on_folder_response), this);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
    }

    void exit(int code) override {
        requested_ = code;
        if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
    }

    void release() override {
        if (chooser_ != nullptr) {
            // Its answer would find nobody: the page is gone.
            g_signal_handlers_disconnect_by_data(chooser_, this);
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_));
            g_object_unref(chooser_);
            chooser_ = nullptr;
            picked_ = nullptr;
        }
        if (probe_ != nullptr) {
            g_cancellable_cancel(probe_);  // its answer, if any, then touches nothing of ours
            g_object_unref(probe_);
            probe_ = nullptr;
        }
        tray_actions_ = nullptr;
        tray_.reset();
        view_ = nullptr;
        if (app_ != nullptr) {
            if (held_) g_application_release(G_APPLICATION(app_));
            held_ = false;
            g_object_unref(app_);
            app_ = nullptr;
        }
    }

  private:
    static constexpr const char* kShowPanelAction = "show-panel";
    static constexpr gint kProbeTimeoutMs = 5000;

    // GLib hands a notification's body to the freedesktop service as it is, and a service that
    // reads bodies as markup ("body-markup") shows a server's message with a bare "&" or "<" as
    // nothing at all, or as markup it never meant. Learnt once at start, without waiting: GLib
    // sends through org.gtk.Notifications when that name has an owner, and through
    // org.freedesktop.Notifications otherwise. Until the answer comes, bodies go as they are.
    void learn_body_markup() {
        GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
        if (bus == nullptr) return;
        probe_ = g_cancellable_new();
        g_dbus_connection_call(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.gtk.Notifications"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, probe_, on_gtk_service_owner, this);
    }

    // The answer to a call, or null when it failed. A failed call, a cancelled one included,
    // leaves everything as it is: `self` may be gone.
    static GVariant* answer_of(GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) g_error_free(error);
        return reply;
    }

    static void on_gtk_service_owner(GObject* source, GAsyncResult* result, gpointer self) {
        GVariant* reply = answer_of(source, result);
        if (reply == nullptr) return;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        if (owned) return;
        g_dbus_connection_call(G_DBUS_CONNECTION(source), "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                               G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs,
                               static_cast<GtkBackend*>(self)->probe_, on_capabilities, self);
    }

    static void on_capabilities(GObject* source, GAsyncResult* result, gpointer self) {
        GVariant* reply = answer_of(source, result);
        if (reply == nullptr) return;
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        bool markup = false;
        const gchar* name = nullptr;
        while (g_variant_iter_next(names, "&s", &name)) {
            if (g_strcmp0(name, "body-markup") == 0) markup = true;
        }
        g_variant_iter_free(names);
        g_variant_unref(reply);
        static_cast<GtkBackend*>(self)->body_markup_ = markup;
    }

    static void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer self) {
        auto* backend = static_cast<GtkBackend*>(self);
        Result<std::optional<std::string>> chosen = std::optional<std::string>();
        if (response == GTK_RESPONSE_ACCEPT) {
            GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
            if (file != nullptr) {
                if (gchar* path = g_file_get_path(file); path != nullptr) {
                    // The settings are UTF-8 text; a name in another encoding cannot be one.
                    if (g_utf8_validate(path, -1, nullptr)) {
                        chosen = std::optional<std::string>(path);
                    } else {
                        chosen = Error{"the folder's name is not UTF-8"};
                    }
                    g_free(path);
                }
                g_object_unref(file);
            }
        }
        auto done = std::move(backend->picked_);
        backend->picked_ = nullptr;
        g_object_unref(backend->chooser_);
        backend->chooser_ = nullptr;
        if (done) done(std::move(chosen));
    }

    static void on_activate(GApplication*, gpointer self) {
        static_cast<GtkBackend*>(self)->activated_();
    }

    // A start with a join file, this one or a later one handing over: the program comes up (or
    // shows), then the form offers the first file. A file is a local path or nothing.
    static void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer self) {
        auto* backend = static_cast<GtkBackend*>(self);
        backend->activated_();
        if (count < 1 || files == nullptr || files[0] == nullptr) return;
        if (gchar* path = g_file_get_path(files[0]); path != nullptr) {
            backend->hand_join_file(std::filesystem::path(path));
            g_free(path);
        }
    }

    // As the tray's "Afficher": the window, or the panel in the browser.
    static void on_show_panel(GSimpleAction*, GVariant*, gpointer self) {
        auto* backend = static_cast<GtkBackend*>(self);
        if (backend->tray_actions_ != nullptr) backend->tray_actions_->show_main_window();
    }

    char* program_name_;
    std::string join_file_;  // this start's join file, for GApplication's command line
    GtkApplication* app_ = nullptr;
    std::function<void()> activated_;
    gtk::WebKitPageView* view_ = nullptr;  // owned by the shell core's start-up
    std::unique_ptr<gtk::GtkTray> tray_;
    std::string tooltip_;                  // the latest asked for, kept for a tray made later
    TrayActions* tray_actions_ = nullptr;  // the tray's, kept by the shell core's start-up
    bool held_ = false;
    int requested_ = -1;
    GCancellable* probe_ = nullptr;            // the question about body markup, while it is asked
    GtkFileChooserNative* chooser_ = nullptr;  // the folder picker, while it is open
    FolderPicked picked_;
    bool body_markup_ = false;
};

}  // namespace

int run_desktop(int argc, char** argv, const ShellOptions& options) {
    g_set_prgname("zorvex-client");
    g_set_application_name(std::string(kProductName).c_str());
    GtkBackend backend(argc, argv);
    return run_shell(backend, options,
                     [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
}

}  // namespace zorvex::shell
