/*
 * Pins the exact wording of watcher events without starting a watcher or a backend. Each table row
 * builds one event by hand and holds two expected strings, and a single loop compares them with
 * what page_text and log_line return. Since the comparison is on whole strings, a changed space,
 * arrow or emoji fails its row.
 */
#include "zorvex/watcher/watcher_event.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvex::watcher {
namespace {

// Fills type and message as well as text, though the push error rows expect only text after the
// colon. With an empty text the line must end at "push error: ", so falling back to message would
// fail that row.
backend::BackendError refused(std::string text) {
    backend::BackendError error;
    error.status = 409;
    error.type = "document_already_exists";
    error.message = "Document with the requested ID already exists.";
    error.text = std::move(text);
    return error;
}

// Each kind's page text and debug-log line, as the page, the log and the players' habits know
// them.
TEST(WatcherEventText, EachKindHasItsPageTextAndLogLine) {
    // Members are given by position, and the filtered row prints them as mode, course, finish,
    // rank=3 and endTime=20260315.
    const EntrySummary summary{"Online", "Rainbow Road", "Finish", 3, 20260315};
    struct Case {
        const char* label;
        WatcherEvent event;
        // Kept apart from log because the two can differ: a season switch shows "S1 → S2" here but
        // "S1 -> S2" in the log.
        std::string page;
        std::string log;
    } cases[] = {
        {"settings", SettingsLoaded{"/logs"}, "cfg loaded — log_dir: /logs",
         "cfg loaded — log_dir: /logs"},
        {"settings with the folder found", SettingsLoaded{"/logs", true},
         "cfg loaded — log_dir: /logs (found)", "cfg loaded — log_dir: /logs (found)"},
        {"quiet folder", FolderQuiet{"/logs"},
         "⚠ aucun nouveau log depuis plus d'un jour dans /logs alors que l'émulateur tourne : il "
         "écrit ses logs ailleurs, ou son journal fichier est coupé",
         "⚠ no new log in /logs for more than a day while the emulator runs: it writes its logs "
         "elsewhere, or its file log is off"},
        {"season", SeasonFound{"S1"}, "🏁 saison active: S1", "active season: S1"},
        {"season switch", SeasonSwitched{"S1", "S2"}, "🏁 changement de saison: S1 → S2",
         "season switch: S1 -> S2"},
        {"folder", FolderUnreadable{"No such file or directory"},
         "❌ cannot read log dir: No such file or directory",
         "❌ cannot read log dir: No such file or directory"},
        {"listing", FolderListed{0}, "scan: 0 entries in log dir", "scan: 0 entries in log dir"},
        {"file", FileRead{"a.log", 2}, "file a.log → 2 PlayReports", "file a.log → 2 PlayReports"},
        {"skipped", FileSkipped{"a.log", "locked"}, "⚠ fichier ignoré: a.log (locked)",
         "⚠ skipped a.log: locked"},
        {"filtered", ReportFiltered{4, summary},
         "⚠ report #4 filtered: mode=Online course=Rainbow Road finish=Finish rank=3 "
         "endTime=20260315",
         "  → filtered: mode=Online course=Rainbow Road finish=Finish rank=3 endTime=20260315"},
        {"sent", RaceSent{"T1-5-A-P"}, "✅ sent T1-5-A-P", "  → ✅ sent!"},
        {"push error: the reply as it came", PushFailed{"T1-5-A-P", refused(R"({"code":409})")},
         R"(❌ push error: {"code":409})", R"(  → ❌ push error: {"code":409})"},
        {"push error: empty body", PushFailed{"T1-5-A-P", refused("")},
         "❌ push error: ", "  → ❌ push error: "},
    };
    for (const auto& c : cases) {
        // Names the failing row; EXPECT_EQ lets the later rows still run.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(page_text(c.event), c.page);
        EXPECT_EQ(log_line(c.event), c.log);
    }
}

}  // namespace
}  // namespace zorvex::watcher
