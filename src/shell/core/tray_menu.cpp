#include "zorvex/shell/tray_menu.hpp"

#include "zorvex/shell/identity.hpp"

namespace zorvex::shell {

std::vector<TrayMenuItem> tray_menu_items(std::string_view website_url) {
    return {
        {TrayAction::show, "show", "Afficher"},
        {TrayAction::watcher_start, "watcher_start", "▶ Démarrer Watcher"},
        {TrayAction::watcher_stop, "watcher_stop", "■ Arrêter Watcher"},
        {TrayAction::open_website, "open_website", "🌐 " + host_of(website_url)},
        {TrayAction::quit, "quit", "Quitter"},
    };
}

std::optional<TrayAction> tray_action_named(std::string_view id) {
    for (const auto& item : tray_menu_items({})) {
        if (item.id == id) return item.action;
    }
    return std::nullopt;
}

void on_tray_menu(TrayAction action, TrayActions& actions, std::string_view website_url) {
    switch (action) {
        case TrayAction::show:
            actions.show_main_window();
            return;
        case TrayAction::watcher_start:
            actions.ask_page(Command::start_watcher);
            return;
        case TrayAction::watcher_stop:
            actions.ask_page(Command::stop_watcher);
            return;
        case TrayAction::open_website:
            actions.open_url(website_url);
            return;
        case TrayAction::quit:
            actions.exit(0);
            return;
    }
}

void on_tray_click(const TrayMouseEvent& event, TrayActions& actions) {
    if (event.kind == MouseEventKind::click && event.button == MouseButton::left &&
        event.state == ButtonState::up) {
        actions.show_main_window();
    }
}

}  // namespace zorvex::shell
