#pragma once
// The functions the page may call, by what they are rather than by their name. Their names, their
// handlers and what the packaged capability file grants sit in one table, in shell_core.cpp.

#include <cstdint>
#include <string_view>

namespace zorvex::shell {

enum class Command : std::uint8_t {
    // The watcher's four.
    start_watcher,
    stop_watcher,
    watcher_status,
    get_sent_count,
    // The settings form's.
    settings_form,
    check_settings,
    save_settings,
    pick_folder,
    open_join_file,
    discard_join_file,
    // The uploads view's.
    retry_now,
    race_history,
    // The shell's own.
    event_listen,
    event_unlisten,
    event_emit,
    window_show,
    window_hide,
    window_set_size,
    app_name,
    app_version,
};

// The name the page calls it by, which is also the tray's event payload for the watcher's two.
std::string_view command_name(Command command);

}  // namespace zorvex::shell
