#pragma once
// The tray icon on Linux: an Ayatana AppIndicator (StatusNotifierItem) with a GTK menu.

#include <memory>
#include <string>

#include "zorvex/platform/result.hpp"
#include "zorvex/shell/app_config.hpp"
#include "zorvex/shell/tray_menu.hpp"

namespace zorvex::shell::gtk {

class GtkTray {
  public:
    // Builds the five items, the menu and the icon; the first failure is returned. `actions`
    // must outlive the tray. UI thread only.
    static Result<std::unique_ptr<GtkTray>> create(const AppConfig& config, TrayActions& actions);
    ~GtkTray();
    // The indicator's title, which the desktop shows as its tooltip where it shows one.
    void set_title(const std::string& text);
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    struct Parts;  // GTK objects; defined in the source file

  private:
    explicit GtkTray(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace zorvex::shell::gtk
