/*
 * Checks how watcher events and failed starts become desktop notifications: their wording, their
 * limit of one a minute for each kind of failure, the count of those held back and the message on
 * recovery. A test feeds events to a Notifier, moves a fake clock and calls tick, then compares
 * what the callback collected. Time passes only through the fake clock, so a held notification
 * appears only when a later event or tick finds the minute over. The last tests cover how texts
 * are cut to length.
 */
#include "zorvex/shell/notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zorvex::shell {
namespace {

using namespace std::chrono_literals;

// An upload refused with `text`, which is not an Appwrite error.
watcher::WatcherEvent push_failed(std::string text) {
    backend::BackendError error;
    error.text = std::move(text);
    return watcher::PushFailed{"T1-1-A-P", std::move(error)};
}
// Leaves the other members of RaceSent at their defaults, which the notifier takes as no upload
// still waiting; the recovery tests rely on that.
watcher::WatcherEvent sent(std::string key) {
    return watcher::RaceSent{std::move(key)};
}
watcher::WatcherEvent log_dir_unreadable(std::string error) {
    return watcher::FolderUnreadable{std::move(error)};
}

// Stands still until a test advances it, so the tests can check both sides of the minute (59 s and
// 60 s) without waiting.
class FakeClock final : public NotifierClock {
  public:
    std::chrono::steady_clock::time_point now() const override { return now_; }
    void advance(std::chrono::steady_clock::duration d) { now_ += d; }

  private:
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

class NotifierTest : public testing::Test {
  protected:
    // The clock and the list are declared before the notifier because its initializer uses both;
    // the order also keeps them alive until the notifier is gone.
    FakeClock clock;
    std::vector<Notification> shown;
    Notifier notifier{[this](const Notification& n) { shown.push_back(n); }, clock,
                      "/home/p/.config/zorvex-client"};

    void event(const watcher::WatcherEvent& e) { notifier.on_event(e); }
    // Hands over what was shown and empties the list, so each check sees only what came after the
    // one before.
    std::vector<Notification> take() { return std::exchange(shown, {}); }
};

TEST_F(NotifierTest, EachFailureKindHasItsFrenchTitleAndTheMessage) {
    // Has a readable message as well as the raw JSON text; the message is what the notification
    // must show. The errors made by push_failed have only the text, which is then shown as it is.
    backend::BackendError appwrite;
    appwrite.status = 409;
    appwrite.type = "document_already_exists";
    appwrite.message = "Document with the requested ID already exists.";
    appwrite.text =
        R"({"message":"Document with the requested ID already exists.","code":409,"type":"document_already_exists"})";
    struct Case {
        const char* label;
        watcher::WatcherEvent event;
        Notification expected;
    } cases[] = {
        {"upload refused with Appwrite's error object",
         watcher::PushFailed{"T1-1-A-P", appwrite},
         {"Course non envoyée", "❌ push error: Document with the requested ID already exists."}},
        {"upload failed in transport",
         push_failed("Could not resolve host: cloud.example"),
         {"Course non envoyée", "❌ push error: Could not resolve host: cloud.example"}},
        {"empty error body", push_failed(""), {"Course non envoyée", "❌ push error: "}},
        {"log folder",
         log_dir_unreadable("No such file or directory"),
         {"Dossier des logs illisible", "❌ cannot read log dir: No such file or directory"}},
        {"a quiet folder while the emulator runs",
         watcher::FolderQuiet{"/logs"},
         {"Aucun nouveau log",
          "⚠ aucun nouveau log depuis plus d'un jour dans /logs alors que l'émulateur tourne : il "
          "écrit ses logs ailleurs, ou son journal fichier est coupé"}},
    };
    // Each case gets its own notifier and clock. With a shared one, the first upload failure would
    // hold back the two that follow it for a minute.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeClock fresh;
        std::vector<Notification> got;
        Notifier n([&](const Notification& x) { got.push_back(x); }, fresh, "");
        n.on_event(c.event);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.expected);
    }
}

TEST_F(NotifierTest, OtherEventsShowNothing) {
    // Progress events are silent, and so is a folder listing when no failure came before it. The
    // tick afterwards shows that nothing was held back either.
    for (const watcher::WatcherEvent& e : std::vector<watcher::WatcherEvent>{
             watcher::SettingsLoaded{"/x"}, watcher::SeasonFound{"S1"},
             watcher::SeasonSwitched{"S1", "S2"}, watcher::FolderListed{0},
             watcher::FileRead{"a.log", 1}, watcher::FileSkipped{"a.log", "locked"},
             watcher::ReportFiltered{0, {"Online", "A", "Finish", 1, 1}}}) {
        event(e);
    }
    notifier.tick();
    EXPECT_TRUE(shown.empty());
}

TEST_F(NotifierTest, FailuresInARowMakeOneNotificationAMinuteWithTheCount) {
    event(push_failed("first"));
    ASSERT_EQ(take().size(), 1u);
    // Nine more within the minute: held back, however often the back end ticks.
    for (int i = 2; i <= 10; ++i) {
        // Failures 2 to 10 arrive 5 s apart, so the last one comes 45 s after the first.
        clock.advance(5s);
        event(push_failed("failure " + std::to_string(i)));
        notifier.tick();
    }
    EXPECT_TRUE(take().empty());
    clock.advance(14s);  // 59 s after the first
    notifier.tick();
    EXPECT_TRUE(take().empty());
    clock.advance(1s);
    notifier.tick();
    // The count is 9 and not 10, because the first failure has been shown already. The text is
    // that of the latest one, and the title turns plural.
    EXPECT_EQ(take(),
              (std::vector<Notification>{
                  {"Courses non envoyées", "9 échecs. Dernier : ❌ push error: failure 10"}}));
    // Nothing new: nothing more, ever.
    clock.advance(10min);
    notifier.tick();
    EXPECT_TRUE(take().empty());
    // A failure long after the last notification shows at once, alone.
    event(push_failed("later"));
    EXPECT_EQ(take(), (std::vector<Notification>{{"Course non envoyée", "❌ push error: later"}}));
}

// The limit is checked when an event arrives and not just on a tick. At 60 s the third failure
// brings its own notification with a count of 2, for b and c; a was shown before.
TEST_F(NotifierTest, AFailureDueAtItsArrivalCarriesTheHeldCount) {
    event(push_failed("a"));
    take();
    clock.advance(30s);
    event(push_failed("b"));
    clock.advance(30s);
    event(push_failed("c"));  // the minute is over: shown now, with b counted in
    EXPECT_EQ(take(), (std::vector<Notification>{
                          {"Courses non envoyées", "2 échecs. Dernier : ❌ push error: c"}}));
}

TEST_F(NotifierTest, FirstSuccessAfterFailuresSaysSoOnce) {
    event(sent("T1-1-A-P"));
    EXPECT_TRUE(take().empty());  // no failure before: nothing to say
    event(push_failed("a"));
    clock.advance(1s);
    event(push_failed("b"));
    clock.advance(1s);
    event(push_failed("c"));
    take();
    event(sent("T1-2-A-P"));
    // The recovery counts the whole streak: a, which was shown, and b and c, which were held, make
    // 3. A failure notification counts only what was held back.
    EXPECT_EQ(take(), (std::vector<Notification>{
                          {"Envoi rétabli", "Les courses partent de nouveau, après 3 échecs."}}));
    event(sent("T1-3-A-P"));
    clock.advance(2min);
    notifier.tick();
    EXPECT_TRUE(take().empty());  // the held failures went with the recovery
    // The last failure notification is long past: a new streak shows at once...
    event(push_failed("d"));
    EXPECT_EQ(take(), (std::vector<Notification>{{"Course non envoyée", "❌ push error: d"}}));
    event(sent("T1-4-A-P"));
    EXPECT_EQ(take(), (std::vector<Notification>{
                          {"Envoi rétabli", "Les courses partent de nouveau, après 1 échec."}}));
    // ...but one right after that is held to one notification a minute.
    event(push_failed("e"));
    // The minute runs from the notification for d, and the recovery in between does not restart or
    // cancel it. The streak does start afresh, so e later appears alone and in the singular.
    EXPECT_TRUE(take().empty());
    clock.advance(60s);
    notifier.tick();
    EXPECT_EQ(take(), (std::vector<Notification>{{"Course non envoyée", "❌ push error: e"}}));
}

TEST_F(NotifierTest, UploadsWaitingAreOneKindAndRecoveryComesOnlyOnceNothingWaits) {
    backend::BackendError unavailable;
    unavailable.status = 503;
    unavailable.text = "Service Unavailable";
    // A delayed upload has a title of its own, and its text names the race and the wait until the
    // next try, here 5 s.
    event(watcher::PushDelayed{"T1-1-A-P", unavailable, 5s});
    EXPECT_EQ(take(),
              (std::vector<Notification>{
                  {"Course en attente",
                   "⏳ envoi différé T1-1-A-P: Service Unavailable (nouvel essai dans 5 s)"}}));
    clock.advance(1s);
    event(watcher::PushDelayed{"T1-2-A-P", unavailable, 4s});
    EXPECT_TRUE(take().empty());  // held to one a minute, like the other kinds
    // The first one goes through while the second still waits: not recovered yet.
    event(watcher::RaceSent{"T1-1-A-P", false, 1});
    EXPECT_TRUE(take().empty());
    event(watcher::RaceSent{"T1-2-A-P", false, 0});
    EXPECT_EQ(take(), (std::vector<Notification>{
                          {"Envoi rétabli", "Les courses partent de nouveau, après 2 échecs."}}));
    clock.advance(2min);
    notifier.tick();
    EXPECT_TRUE(take().empty());  // the held one went with the recovery
}

// Each kind has its own minute, so the upload failure shows right beside the folder failure. A
// successful listing ends the folder's streak and drops the held failure, without a message of
// recovery.
TEST_F(NotifierTest, KindsAreCountedApartAndALogFolderReadAgainEndsItsStreak) {
    event(log_dir_unreadable("Permission denied"));
    event(push_failed("a"));
    EXPECT_EQ(take().size(), 2u);  // one kind does not hide the other
    clock.advance(2s);
    event(log_dir_unreadable("Permission denied"));
    event(watcher::FolderListed{3});  // a new start listed it
    clock.advance(2min);
    notifier.tick();
    EXPECT_TRUE(take().empty());
}

TEST_F(NotifierTest, StartStoppedByTheSettingsSaysWhereToPutThem) {
    // The text for a missing file is replaced by advice that names the per-user folder given to
    // the notifier, instead of the list of places searched.
    notifier.on_start_failed(
        "watcher.config.json not found. Searched: "
        "/home/p/.config/zorvex-client/watcher.config.json, "
        "/usr/bin/watcher.config.json");
    notifier.on_start_failed(
        "bad watcher.config.json at /x/watcher.config.json: missing field `db_id` "
        "at line 3 column 1");
    EXPECT_EQ(take(),
              (std::vector<Notification>{{"Watcher arrêté",
                                          "watcher.config.json introuvable : placez-le dans "
                                          "/home/p/.config/zorvex-client."}}));
    // The second start within the minute is held, then counted.
    clock.advance(60s);
    notifier.tick();
    EXPECT_EQ(take(),
              (std::vector<Notification>{{"Watcher arrêté",
                                          "bad watcher.config.json at /x/watcher.config.json: "
                                          "missing field `db_id` at line 3 column 1"}}));
    // Without a known folder, the loader's own text.
    FakeClock fresh;
    std::vector<Notification> got;
    // The empty last argument means that no folder is known, so there is no place to advise.
    Notifier bare([&](const Notification& x) { got.push_back(x); }, fresh, "");
    bare.on_start_failed("watcher.config.json not found. Searched: watcher.config.json");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "watcher.config.json not found. Searched: watcher.config.json");
}

TEST_F(NotifierTest, AWindowlessStartIsAnnouncedOnce) {
    notifier.started_without_window();
    notifier.started_without_window();
    EXPECT_EQ(take(), (std::vector<Notification>{
                          {"Zorvex Client tourne en arrière-plan",
                           "Son icône est dans la zone de notification : « Afficher » ouvre le "
                           "panneau."}}));
}

// Lengths count UTF-16 units, and the closing "…" takes one of them: "abcd" in 3 units becomes
// "ab…". A character of two units is kept whole or dropped whole, so "a🏁bc" in 3 becomes "a…".
// Each control character becomes one space, and with 0 units not even the "…" fits.
TEST(NotificationText, CutToWhatTheSystemShowsOnACharacterBoundary) {
    const std::string flag = "🏁";  // two UTF-16 units
    struct Case {
        const char* label;
        std::string text;
        std::size_t units;
        std::string expected;
    } cases[] = {
        {"fits", "abc", 3, "abc"},
        {"one over", "abcd", 3, "ab…"},
        {"a pair is not split", "a" + flag + "bc", 3, "a…"},
        {"a pair that fits", "a" + flag, 3, "a" + flag},
        {"accents count one each", "éééé", 4, "éééé"},
        {"line breaks and escapes become spaces", "a\nb\x1b[31m\r\tc", 20, "a b [31m  c"},
        {"C1 controls too", "a\xC2\x85z", 5, "a z"},
        {"invalid bytes", "a\xFFz", 5, "a\xEF\xBF\xBDz"},
        {"a direction override is shown, not obeyed",
         "\xE2\x80\xAE"
         "exe.live",
         20, "\\u202eexe.live"},
        {"nothing fits", "abc", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(cut_for_notification(c.text, c.units), c.expected);
    }
}

// The prefix counts towards the limit. "❌ push error: " takes 14 units, so 185 of the 5000 x's
// remain before the "…", which makes 200 units or 204 bytes.
TEST_F(NotifierTest, LongMessagesAreCutToTheBodyLength) {
    event(push_failed(std::string(5000, 'x')));
    ASSERT_EQ(shown.size(), 1u);
    // 199 units ("❌" is one unit in three bytes) and the closing "…" (three bytes).
    EXPECT_EQ(kNotificationBodyUnits, 200u);
    EXPECT_EQ(shown[0].body.size(), 199u + 2u + 3u);
    EXPECT_TRUE(shown[0].body.ends_with("x…"));
}

}  // namespace
}  // namespace zorvex::shell
