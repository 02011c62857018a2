/*
 * Turns each watcher event into two texts, one for the page and one for the debug log, and sends
 * each to its place. tell writes the log line first, then hands the event to the sink, which
 * builds the page text and emits it as kWatcherEvent. Both texts come from visiting the event
 * variant; log_line has its own wording for some events and borrows page_text for the others.
 */
#include "zorvex/watcher/watcher_event.hpp"

#include "zorvex/platform/debug_log.hpp"
#include "zorvex/watcher/event_sink.hpp"

namespace zorvex::watcher {

// Falls back on text because message is empty when the failure carried no decoded Appwrite
// message, as with a refused connection.
std::string readable(const backend::BackendError& error) {
    return error.message.empty() ? error.text : error.message;
}

std::string describe(const EntrySummary& s) {
    return "mode=" + s.mode + " course=" + s.course + " finish=" + s.finish_reason +
           " rank=" + std::to_string(s.rank) + " endTime=" + std::to_string(s.end_time);
}

std::string page_text(const WatcherEvent& event) {
    // There is no catch-all here, so a new alternative in WatcherEvent does not compile until it
    // gets a page text. The lambdas must all return std::string, since std::visit needs one result
    // type.
    return std::visit(
        Overloaded{
            [](const SettingsLoaded& e) {
                return "cfg loaded — log_dir: " + e.log_dir + (e.found ? " (found)" : "");
            },
            [](const SeasonFound& e) { return "🏁 saison active: " + e.season; },
            [](const SeasonSwitched& e) {
                return "🏁 changement de saison: " + e.from + " → " + e.to;
            },
            [](const FolderUnreadable& e) { return "❌ cannot read log dir: " + e.error; },
            [](const FolderListed& e) {
                return "scan: " + std::to_string(e.entries) + " entries in log dir";
            },
            [](const FileRead& e) {
                return "file " + e.name + " → " + std::to_string(e.reports) + " PlayReports";
            },
            [](const FileSkipped& e) {
                return "⚠ fichier ignoré: " + e.name + " (" + e.reason + ")";
            },
            [](const ReportFiltered& e) {
                return "⚠ report #" + std::to_string(e.index) + " filtered: " + describe(e.summary);
            },
            [](const RaceSent& e) { return "✅ sent " + e.race_key; },
            [](const PushFailed& e) { return "❌ push error: " + e.error.text; },
            [](const PushDelayed& e) {
                return "⏳ envoi différé " + e.race_key + ": " + readable(e.error) +
                       " (nouvel essai dans " + std::to_string(e.retry_in.count()) + " s)";
            },
            [](const FolderQuiet& e) {
                return "⚠ aucun nouveau log depuis plus d'un jour dans " + e.log_dir +
                       " alors que l'émulateur tourne : il écrit ses logs ailleurs, ou son "
                       "journal fichier est coupé";
            },
            [](const WatchingStopped& e) { return "⚡ Watcher: " + e.reason; },
        },
        event);
}

std::string log_line(const WatcherEvent& event) {
    // The generic lambda at the end takes the events not named here; a lambda with the exact type
    // wins over it. A new event therefore compiles silently in this function and shows its page
    // text in the log.
    return std::visit(
        Overloaded{
            [](const SeasonFound& e) { return "active season: " + e.season; },
            [](const SeasonSwitched& e) { return "season switch: " + e.from + " -> " + e.to; },
            [](const FileSkipped& e) { return "⚠ skipped " + e.name + ": " + e.reason; },
            [](const ReportFiltered& e) { return "  → filtered: " + describe(e.summary); },
            [](const RaceSent& e) {
                // A race the backend already held is reported as RaceSent too. The log tells the
                // two apart; the page shows the same line for both.
                return e.already_stored ? "  → already in the backend: " + e.race_key
                                        : std::string("  → ✅ sent!");
            },
            [](const PushFailed& e) { return "  → ❌ push error: " + e.error.text; },
            [](const PushDelayed& e) {
                return "  → ⏳ upload delayed: " + e.error.text + " (next try in " +
                       std::to_string(e.retry_in.count()) + " s)";
            },
            [](const FolderQuiet& e) {
                return "⚠ no new log in " + e.log_dir +
                       " for more than a day while the emulator runs: it writes its logs "
                       "elsewhere, or its file log is off";
            },
            [](const WatchingStopped& e) { return "watcher stopped: " + e.reason; },
            [&event](const auto&) { return page_text(event); },
        },
        event);
}

void EventSink::emit_watcher_event(const WatcherEvent& event) noexcept {
    // The function is noexcept, so an exception leaving it would end the process. Building the
    // text allocates and can throw, which is why page_text stands inside the try along with emit.
    try {
        emit(kWatcherEvent, page_text(event));
    } catch (...) {
        // An event whose text cannot be made is dropped, like any failed emission.
    }
}

void tell(EventSink& app, const WatcherEvent& event) {
    // Logged before the sink is told, so the line is there even when the page emission is dropped.
    platform::debug_log(log_line(event));
    app.emit_watcher_event(event);
}

}  // namespace zorvex::watcher
