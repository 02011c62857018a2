#pragma once
// Which system notifications the desktop program shows, free of any toolkit: a failure the player
// would otherwise miss (an upload, the log folder, a start stopped by the settings), a recovery,
// and the notices of a program that opens no window. The back end only shows what it is handed.
// UI thread only; the clock is a seam so that tests need no sleeps.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zorvex/watcher/watcher_event.hpp"

namespace zorvex::shell {

struct Notification {
    std::string title;  // French, short
    std::string body;   // plain text, one line
    bool operator==(const Notification&) const = default;
};

// What notification services show whole: a Windows balloon takes 63 characters of title and 255
// of text, counted in UTF-16 units; desktop notification servers show a few lines. Longer texts
// are cut on a character boundary and end in "…".
inline constexpr std::size_t kNotificationTitleUnits = 48;
inline constexpr std::size_t kNotificationBodyUnits = 200;

// At most one failure notification of a kind per this interval; the failures in between are
// counted into the next one.
inline constexpr std::chrono::seconds kNotificationInterval{60};

class NotifierClock {
  public:
    virtual ~NotifierClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
};

// The system's steady clock.
const NotifierClock& steady_notifier_clock();

// `text` cut to at most `max_units` UTF-16 units on a character boundary, with "…" at the end
// when cut; control characters become spaces. `text` is UTF-8 (invalid bytes become U+FFFD).
std::string cut_for_notification(std::string_view text, std::size_t max_units);

class Notifier {
  public:
    using Show = std::function<void(const Notification&)>;

    // `settings_folder`: where the player puts watcher.config.json (the per-user folder), shown
    // when none is found; may be empty.
    Notifier(Show show, const NotifierClock& clock, std::string settings_folder);

    // The program runs and opens no window (the panel is in the browser): say that it sits in
    // the tray. Once per run.
    void started_without_window();

    // Every event the watcher emits.
    void on_event(const watcher::WatcherEvent& event);

    // Starting the watcher failed in loading the settings; `error` is the loader's text.
    void on_start_failed(std::string_view error);

    // Called now and then (every few seconds) by the back end: shows the count of failures held
    // back, once their interval has passed.
    void tick();

  private:
    struct Streak {
        std::size_t held = 0;   // failures since the last notification of this kind
        std::size_t total = 0;  // failures since the streak began
        std::string last;       // the latest failure's text
        std::optional<std::chrono::steady_clock::time_point> shown;
    };

    void failure(Streak& streak, std::string_view single_title, std::string_view many_title,
                 std::string message);
    void flush(Streak& streak, std::string_view single_title, std::string_view many_title);
    bool due(const Streak& streak) const;
    void show(std::string_view title, std::string_view body);

    Show show_;
    const NotifierClock& clock_;
    std::string settings_folder_;
    bool announced_ = false;
    Streak uploads_;
    Streak waiting_;  // uploads put off for a retry
    Streak log_dir_;
    Streak settings_;
};

}  // namespace zorvex::shell
