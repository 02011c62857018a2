#pragma once
// The tray menu's items and what its handlers do, whatever draws the icon.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvex/shell/command_table.hpp"
#include "zorvex/shell/page_host.hpp"

namespace zorvex::shell {

// The event by which the tray asks the page to run a watcher command; its payload is the command's
// name.
inline constexpr std::string_view kTrayAction = "tray-action";

enum class TrayAction { show, watcher_start, watcher_stop, open_website, quit };

struct TrayMenuItem {
    TrayAction action;
    std::string id;
    std::string label;
};

// The five items, top to bottom: show, watcher_start, watcher_stop, open_website, quit.
std::vector<TrayMenuItem> tray_menu_items(std::string_view website_url);

// The action of the item with this id (compared exactly); none for an unknown id.
std::optional<TrayAction> tray_action_named(std::string_view id);

enum class MouseButton { left, right, middle };
enum class MouseEventKind { click, double_click, enter, move, leave };
enum class ButtonState { down, up };

struct TrayMouseEvent {
    MouseEventKind kind = MouseEventKind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
};

// What the handlers may do. Called on the UI thread; every operation ignores its own failure.
class TrayActions {
  public:
    virtual ~TrayActions() = default;
    virtual void show_main_window() = 0;  // show, then focus; nothing if there is no window
    // The tray never runs a watcher command itself: it asks the page to, by a "tray-action"
    // event naming the command, so that the page's panel stays in step.
    virtual void ask_page(Command command) = 0;
    virtual void open_url(std::string_view url) = 0;
    virtual void exit(int code) = 0;
};

// What the tray's tooltip tells of the uploads: races sent since the program started, and those
// waiting and refused now.
struct TrayCounts {
    std::uint64_t sent = 0;
    std::uint64_t waiting = 0;
    std::uint64_t refused = 0;
    bool operator==(const TrayCounts&) const = default;
};

// The counts of a "race-status" payload; none when it is not one.
std::optional<TrayCounts> tray_counts(std::string_view race_status);

// The tray's title, then the counts that are not zero: "… — 12 envoyées · 3 en attente".
std::string tray_tooltip(const TrayCounts& counts);

// The menu handler: does the chosen item's one thing.
void on_tray_menu(TrayAction action, TrayActions& actions, std::string_view website_url);

// The click handler: only the release of the left button shows the window.
void on_tray_click(const TrayMouseEvent& event, TrayActions& actions);

// Passes the tray's handlers on to whichever actions carry the program at the time, so the tray
// itself is made once. With none (before the tray is set up, or after it is let go) only an end
// request means anything, and it goes to `services`, when given.
class TrayRouter final : public TrayActions {
  public:
    explicit TrayRouter(TrayActions* target, DesktopServices* services = nullptr)
        : target_(target), services_(services) {}
    void route_to(TrayActions* target) { target_ = target; }
    void show_main_window() override {
        if (target_ != nullptr) target_->show_main_window();
    }
    void ask_page(Command command) override {
        if (target_ != nullptr) target_->ask_page(command);
    }
    void open_url(std::string_view url) override {
        if (target_ != nullptr) target_->open_url(url);
    }
    void exit(int code) override {
        if (target_ != nullptr) {
            target_->exit(code);
        } else if (services_ != nullptr) {
            services_->exit(code);
        }
    }

  private:
    TrayActions* target_;
    DesktopServices* services_;
};

}  // namespace zorvex::shell
