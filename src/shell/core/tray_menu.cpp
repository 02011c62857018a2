#include "zorvex/shell/tray_menu.hpp"

#include "zorvex/shell/identity.hpp"
#include "zorvex/watcher/event_sink.hpp"

namespace zorvex::shell {

std::vector<TrayMenuItem> tray_menu_items(std::string_view website_url) {
    return {
        {"show", "Afficher"},
        {"watcher_start", "▶ Démarrer Watcher"},
        {"watcher_stop", "■ Arrêter Watcher"},
        {"open_website", "🌐 " + host_of(website_url)},
        {"quit", "Quitter"},
    };
}

void on_tray_menu(std::string_view id, TrayActions& actions, std::string_view website_url) {
    if (id == "show") {
        actions.show_main_window();
    } else if (id == "watcher_start") {
        // The tray never runs a command itself: the page does, so its panel stays in step.
        actions.emit(watcher::kTrayAction, "start_watcher");
    } else if (id == "watcher_stop") {
        actions.emit(watcher::kTrayAction, "stop_watcher");
    } else if (id == "open_website") {
        actions.open_url(website_url);
    } else if (id == "quit") {
        actions.exit(0);
    }
}

void on_tray_click(const TrayMouseEvent& event, TrayActions& actions) {
    if (event.kind == MouseEventKind::click && event.button == MouseButton::left &&
        event.state == ButtonState::up) {
        actions.show_main_window();
    }
}

}  // namespace zorvex::shell
