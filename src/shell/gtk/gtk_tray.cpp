/*
 * Puts the tray entries into a GTK menu and hangs it on an AppIndicator. create builds items, menu
 * and indicator in that order and makes the indicator visible last; afterwards a chosen item
 * travels through on_activate to on_tray_menu. Parts holds all that the signal handlers point to,
 * so it has to live as long as the widgets do.
 */
#include "gtk_tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <vector>

namespace zorvex::shell::gtk {

struct GtkTray::Parts {
    // The data of one menu item's signal. Each is allocated on its own, so its address stays the
    // same when the vector grows.
    struct Item {
        GtkTray::Parts* parts;
        TrayAction action;
    };
    TrayActions* actions = nullptr;
    std::string website_url;
    GtkWidget* menu = nullptr;
    AppIndicator* indicator = nullptr;
    std::vector<std::unique_ptr<Item>> items;
};

namespace {

void on_activate(GtkMenuItem*, gpointer data) {
    const auto* item = static_cast<GtkTray::Parts::Item*>(data);
    on_tray_menu(item->action, *item->parts->actions, item->parts->website_url);
}

// The indicator host looks the icon up by name in this folder; the PNG is written there once.
std::string write_icon(const AppConfig& config) {
    // Any failure here gives an empty folder name, on which create leaves out the theme path and
    // still makes the tray.
    gchar* dir = g_build_filename(g_get_user_runtime_dir(), "zorvex-client", "icons", nullptr);
    std::string folder = dir;
    g_free(dir);
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
    // The file's name without ".png" has to equal the icon name given to the indicator, which is
    // the identifier in both places.
    const std::string file = folder + "/" + config.identifier + ".png";
    if (!g_file_set_contents(file.c_str(), config.icon_png.data(),
                             static_cast<gssize>(config.icon_png.size()), nullptr)) {
        return {};
    }
    return folder;
}

}  // namespace

GtkTray::GtkTray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

GtkTray::~GtkTray() {
    // The indicator is hidden and let go before its menu is destroyed. The items are freed only
    // after this body, when parts_ goes, so the handlers' data outlasts the menu.
    if (parts_->indicator != nullptr) {
        app_indicator_set_status(parts_->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(parts_->indicator);
    }
    if (parts_->menu != nullptr) gtk_widget_destroy(parts_->menu);
}

Result<std::unique_ptr<GtkTray>> GtkTray::create(const AppConfig& config, TrayActions& actions) {
    auto parts = std::make_unique<Parts>();
    parts->actions = &actions;
    parts->website_url = config.website_url;

    std::vector<GtkWidget*> widgets;
    for (const auto& entry : tray_menu_items(config.website_url)) {
        GtkWidget* widget = gtk_menu_item_new_with_label(entry.label.c_str());
        if (widget == nullptr) return Error{"cannot create the tray menu item " + entry.id};
        // A new widget's reference is floating; sinking it makes it ours until the menu has taken
        // the item, after which the loop below gives it up.
        g_object_ref_sink(widget);
        widgets.push_back(widget);
        // The pointer to parts stays right when parts is moved into the tray, since moving a
        // unique_ptr does not move what it owns.
        parts->items.push_back(
            std::make_unique<Parts::Item>(Parts::Item{parts.get(), entry.action}));
        g_signal_connect(widget, "activate", G_CALLBACK(on_activate), parts->items.back().get());
    }
    parts->menu = gtk_menu_new();
    if (parts->menu == nullptr) return Error{"cannot create the tray menu"};
    g_object_ref_sink(parts->menu);
    for (GtkWidget* widget : widgets) {
        gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), widget);
        g_object_unref(widget);
    }
    // GTK 3 widgets start hidden, so without this the menu would open empty.
    gtk_widget_show_all(parts->menu);

    const std::string icon_folder = write_icon(config);
    parts->indicator = app_indicator_new(config.identifier.c_str(), config.identifier.c_str(),
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (parts->indicator == nullptr) return Error{"cannot create the tray icon"};
    if (!icon_folder.empty())
        app_indicator_set_icon_theme_path(parts->indicator, icon_folder.c_str());
    app_indicator_set_icon_full(parts->indicator, config.identifier.c_str(),
                                std::string(kTrayTitle).c_str());
    app_indicator_set_title(parts->indicator, std::string(kTrayTitle).c_str());
    app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
    // The indicator reports no left click here; its middle click ("secondary activate") takes the
    // left click's job of showing the window.
    app_indicator_set_secondary_activate_target(parts->indicator, widgets.front());
    app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The constructor is private, out of make_unique's reach.
    return std::unique_ptr<GtkTray>(new GtkTray(std::move(parts)));
}

void GtkTray::set_title(const std::string& text) {
    if (parts_->indicator != nullptr) app_indicator_set_title(parts_->indicator, text.c_str());
}

}  // namespace zorvex::shell::gtk
