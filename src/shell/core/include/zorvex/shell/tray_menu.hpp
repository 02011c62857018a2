#pragma once
// The tray menu's items and what its handlers do, whatever draws the icon.

#include <string>
#include <string_view>
#include <vector>

namespace zorvex::shell {

struct TrayMenuItem {
    std::string id;
    std::string label;
};

// The five items, top to bottom: show, watcher_start, watcher_stop, open_website, quit.
std::vector<TrayMenuItem> tray_menu_items(std::string_view website_url);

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
    virtual void emit(std::string_view event, std::string_view payload) = 0;
    virtual void open_url(std::string_view url) = 0;
    virtual void exit(int code) = 0;
};

// The menu handler: acts on the chosen item's id (compared exactly); unknown ids do nothing.
void on_tray_menu(std::string_view id, TrayActions& actions, std::string_view website_url);

// The click handler: only the release of the left button shows the window.
void on_tray_click(const TrayMouseEvent& event, TrayActions& actions);

}  // namespace zorvex::shell
