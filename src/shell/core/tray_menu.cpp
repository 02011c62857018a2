/*
 * Holds the parts of the tray that need no toolkit: the menu's entries, what a choice or a click
 * does, and the tooltip. A choice reaches on_tray_menu as a TrayAction and leaves through the
 * TrayActions interface; starting and stopping the watcher go by way of the page. For the tooltip,
 * tray_counts reads a status text and tray_tooltip words the result. No state is kept between
 * calls.
 */
#include "zorvex/shell/tray_menu.hpp"

#include <nlohmann/json.hpp>

#include "zorvex/shell/identity.hpp"

namespace zorvex::shell {

// The order counts: the GTK tray takes the first entry as its middle-click target, so "show" has
// to stay in front.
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
    // Only ids are compared, so the address, which shapes one label, does not matter here.
    for (const auto& item : tray_menu_items({})) {
        if (item.id == id) return item.action;
    }
    return std::nullopt;
}

std::optional<TrayCounts> tray_counts(std::string_view race_status) {
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // ends in nullopt.
    const auto json = nlohmann::json::parse(race_status, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto count = [&](const char* name) -> std::optional<std::uint64_t> {
        const auto it = json.find(name);
        if (it == json.end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<std::uint64_t>();
    };
    const auto sent = count("sent"), waiting = count("waiting"), refused = count("refused");
    // All three or nothing: one count that is absent, negative or fractional voids the whole
    // status.
    if (!sent || !waiting || !refused) return std::nullopt;
    return TrayCounts{*sent, *waiting, *refused};
}

std::string tray_tooltip(const TrayCounts& counts) {
    std::string text(kTrayTitle);
    const char* separator = " — ";
    // Zero counts are skipped, and the separator changes only after a part is written. Counts 2,
    // 0, 1 give the title, then " — 2 envoyées · 1 refusée"; three zeros leave the title alone.
    auto part = [&](std::uint64_t n, const char* one, const char* many) {
        if (n == 0) return;
        text += separator;
        text += std::to_string(n) + " " + (n == 1 ? one : many);
        separator = " · ";
    };
    part(counts.sent, "envoyée", "envoyées");
    part(counts.waiting, "en attente", "en attente");
    part(counts.refused, "refusée", "refusées");
    return text;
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
    // Acts on the release only, so a press followed by a release shows the window once.
    if (event.kind == MouseEventKind::click && event.button == MouseButton::left &&
        event.state == ButtonState::up) {
        actions.show_main_window();
    }
}

}  // namespace zorvex::shell
