#pragma once
// What the watcher tells its readers, as values. One function writes the page's text of each
// kind and one its debug-log line; the sinks, the debug log and the notifier read the kind.

#include <chrono>
#include <cstddef>
#include <string>
#include <variant>

#include "zorvex/backend/backend_error.hpp"
#include "zorvex/watcher/play_report.hpp"

namespace zorvex::watcher {

struct SettingsLoaded {
    std::string log_dir;
    bool found = false;  // the settings named none: found by the emulator's own rules
};
struct SeasonFound {  // the season of a run, looked up when it starts
    std::string season;
};
struct SeasonSwitched {
    std::string from;
    std::string to;
};
struct FolderUnreadable {
    std::string error;  // the system's description
};
struct FolderListed {  // the first scan of a run only
    std::size_t entries = 0;
};
struct FileRead {  // the first scan of a run only, a file with at least one entry
    std::string name;
    std::size_t reports = 0;
};
struct FileSkipped {
    std::string name;
    std::string reason;
};
struct ReportFiltered {
    std::size_t index = 0;
    EntrySummary summary;
};
struct RaceSent {
    std::string race_key;
    bool already_stored = false;  // the backend answered that it held it (a lost reply, most often)
    std::size_t still_waiting = 0;  // races that wait for a retry after this one
};
struct PushFailed {  // refused for good in this run
    std::string race_key;
    backend::BackendError error;
};
struct PushDelayed {  // failed in a way that may pass: tried again later
    std::string race_key;
    backend::BackendError error;
    std::chrono::seconds retry_in{0};
};

// The emulator runs, yet the folder has had nothing new for kQuietFolderLimit: it most likely
// writes its logs elsewhere, or none at all. Told once until the folder moves again.
struct FolderQuiet {
    std::string log_dir;
};

struct WatchingStopped {  // this copy may no longer watch (another one took the lock)
    std::string reason;
};

using WatcherEvent = std::variant<SettingsLoaded, SeasonFound, SeasonSwitched, FolderUnreadable,
                                  FolderListed, FileRead, FileSkipped, ReportFiltered, RaceSent,
                                  PushFailed, PushDelayed, FolderQuiet, WatchingStopped>;

// Handlers for std::visit, one per kind: Overloaded{[](const RaceSent&) {…}, …}.
template <class... Kinds>
struct Overloaded : Kinds... {
    using Kinds::operator()...;
};
// Clang before 17 deduces no aggregate's template arguments by itself.
template <class... Kinds>
Overloaded(Kinds...) -> Overloaded<Kinds...>;

// The "watcher-event" payload the page shows for `event`.
std::string page_text(const WatcherEvent& event);
// The debug-log line written for `event`, before it is emitted.
std::string log_line(const WatcherEvent& event);
// What a player reads of a backend failure: the server's own message where it has one.
std::string readable(const backend::BackendError& error);
// "mode={Mode} course={Course} finish={FinishReason} rank={Rank} endTime={EndTime}"
std::string describe(const EntrySummary& summary);

}  // namespace zorvex::watcher
