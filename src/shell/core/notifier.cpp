/*
 * Turns watcher events and start failures into short desktop notifications without flooding the
 * player. Each kind of trouble has its own streak: a failure is counted, then shown at once if
 * that streak has been quiet long enough, otherwise held. The owner has to call tick regularly,
 * since that is what brings out held failures when no further event comes. Signs of recovery empty
 * a streak but keep the time of its last notification. Nothing here takes a lock, so calls must
 * not overlap.
 */
#include "zorvex/shell/notifier.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zorvex/platform/text_file.hpp"
#include "zorvex/watcher/event_sink.hpp"

namespace zorvex::shell {
namespace {

// Compared as a prefix in on_start_failed, so it must match the start of the error text exactly,
// or the French advice is not shown.
constexpr std::string_view not_found = "watcher.config.json not found";

class SteadyClock final : public NotifierClock {
  public:
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::now();
    }
};

// The length of the UTF-8 sequence that starts with `lead` (the text is well formed).
std::size_t sequence_length(unsigned char lead) {
    // Only valid on the first byte of a sequence: a continuation byte such as 0xA9 would count as
    // a two-byte lead. For example "é" starts with 0xC3 and gives 2, "…" starts with 0xE2 and
    // gives 3.
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

std::string readable_push_error(const backend::BackendError& error) {
    return "❌ push error: " + watcher::readable(error);
}

}  // namespace

// Built on the first call and kept until the program ends, so a reference to it may be held.
const NotifierClock& steady_notifier_clock() {
    static const SteadyClock clock;
    return clock;
}

// Limits are in UTF-16 units, while the text is UTF-8. With max_units 5, "abcdef" needs 6, so four
// letters are kept and the result is "abcd…".
std::string cut_for_notification(std::string_view text, std::size_t max_units) {
    // A line break or an escape sequence has no place in one line: each control character
    // becomes a space. What reorders or hides text is then escaped as everywhere else.
    const std::string lossy = platform::to_utf8_lossy(text);
    std::string spaced;
    spaced.reserve(lossy.size());
    for (std::size_t i = 0; i < lossy.size(); ++i) {
        const std::size_t control =
            platform::control_length(lossy, i, platform::Controls::c0_del_and_c1);
        if (control != 0) {
            spaced += ' ';
            i += control - 1;  // a C1 control is two bytes
        } else {
            spaced += lossy[i];
        }
    }
    const std::string clean = platform::escape_controls(spaced);
    struct Piece {
        std::size_t at, length, units;
    };
    // Measured after escaping, so the limit applies to the text that is really shown.
    std::vector<Piece> pieces;
    std::size_t total = 0;
    for (std::size_t i = 0; i < clean.size();) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(clean[i]));
        const std::size_t units = length == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
        pieces.push_back({i, length, units});
        total += units;
        i += length;
    }
    const bool cut = total > max_units;
    // The closing "…" takes one unit of the room.
    const std::size_t room = cut ? (max_units == 0 ? 0 : max_units - 1) : max_units;
    std::string out;
    std::size_t used = 0;
    for (const Piece& p : pieces) {
        // Stops at the first piece that does not fit instead of trying later ones, so the result
        // is a plain prefix and a surrogate pair is never split. With room for 2, "a" followed by
        // an emoji keeps only "a".
        if (used + p.units > room) break;
        out.append(clean, p.at, p.length);
        used += p.units;
    }
    if (cut && max_units > 0) out += "…";
    return out;
}

Notifier::Notifier(Show show, const NotifierClock& clock, std::string settings_folder)
    : show_(std::move(show)), clock_(clock), settings_folder_(std::move(settings_folder)) {}

void Notifier::started_without_window() {
    // Marked before showing, so the hint comes at most once per Notifier.
    if (announced_) return;
    announced_ = true;
    show("Zorvex Client tourne en arrière-plan",
         "Son icône est dans la zone de notification : « Afficher » ouvre le panneau.");
}

void Notifier::on_event(const watcher::WatcherEvent& event) {
    // The generic lambda at the end takes whatever has no handler of its own, so a new event type
    // compiles and is silently ignored until one is added.
    std::visit(watcher::Overloaded{
                   [this](const watcher::PushFailed& e) {
                       failure(uploads_, "Course non envoyée", "Courses non envoyées",
                               readable_push_error(e.error));
                   },
                   [this, &event](const watcher::FolderUnreadable&) {
                       failure(log_dir_, "Dossier des logs illisible", "Dossier des logs illisible",
                               watcher::page_text(event));
                   },
                   [this, &event](const watcher::PushDelayed&) {
                       failure(waiting_, "Course en attente", "Courses en attente",
                               watcher::page_text(event));
                   },
                   [this](const watcher::RaceSent& e) {
                       // A race went out: the folder was read and the backend took it.
                       log_dir_ = Streak{0, 0, {}, log_dir_.shown};
                       // Recovered only once nothing waits any more.
                       if (e.still_waiting == 0 && uploads_.total + waiting_.total > 0) {
                           // Summed before the streaks are reset. It includes failures already
                           // shown: 2 failed uploads and 1 delay give "après 3 échecs".
                           const std::size_t failures = uploads_.total + waiting_.total;
                           uploads_ = Streak{0, 0, {}, uploads_.shown};
                           waiting_ = Streak{0, 0, {}, waiting_.shown};
                           show("Envoi rétabli",
                                failures == 1
                                    ? std::string("Les courses partent de nouveau, après 1 échec.")
                                    : "Les courses partent de nouveau, après " +
                                          std::to_string(failures) + " échecs.");
                       }
                   },
                   [this](const watcher::WatchingStopped& e) {
                       failure(settings_, "Watcher arrêté", "Watcher arrêté", e.reason);
                   },
                   [this](const watcher::FolderListed&) {
                       // Held failures are dropped, since the folder can be read again, but the
                       // last shown time stays: a folder that keeps failing and recovering still
                       // notifies only once per interval.
                       log_dir_ = Streak{0, 0, {}, log_dir_.shown};
                   },
                   // Told once per quiet spell by the watcher: shown as it comes.
                   [this, &event](const watcher::FolderQuiet&) {
                       show("Aucun nouveau log", watcher::page_text(event));
                   },
                   [this](const watcher::SettingsLoaded&) {
                       settings_ = Streak{0, 0, {}, settings_.shown};
                   },
                   [](const auto&) {},
               },
               event);
}

// Shares the settings streak with WatchingStopped, so a failed start and a stop are throttled
// together.
void Notifier::on_start_failed(std::string_view error) {
    std::string message(error);
    if (error.starts_with(not_found) && !settings_folder_.empty()) {
        message = "watcher.config.json introuvable : placez-le dans " + settings_folder_ + ".";
    }
    failure(settings_, "Watcher arrêté", "Watcher arrêté", std::move(message));
}

void Notifier::tick() {
    flush(uploads_, "Course non envoyée", "Courses non envoyées");
    flush(waiting_, "Course en attente", "Courses en attente");
    flush(log_dir_, "Dossier des logs illisible", "Dossier des logs illisible");
    flush(settings_, "Watcher arrêté", "Watcher arrêté");
}

// A streak that has never been shown is due at once, so a first failure is not delayed.
bool Notifier::due(const Streak& streak) const {
    return !streak.shown || clock_.now() - *streak.shown >= kNotificationInterval;
}

void Notifier::failure(Streak& streak, std::string_view single_title, std::string_view many_title,
                       std::string message) {
    ++streak.held;
    ++streak.total;
    streak.last = std::move(message);
    flush(streak, single_title, many_title);
}

// If one failure is shown and three more follow within the interval, the three come out later as a
// single "3 échecs" carrying the last message. With nothing held it does nothing, so tick can run
// at any time.
void Notifier::flush(Streak& streak, std::string_view single_title, std::string_view many_title) {
    if (streak.held == 0 || !due(streak)) return;
    if (streak.held == 1) {
        show(single_title, streak.last);
    } else {
        show(many_title, std::to_string(streak.held) + " échecs. Dernier : " + streak.last);
    }
    // Only the held count restarts; the total keeps growing for the recovery message.
    streak.held = 0;
    streak.shown = clock_.now();
}

void Notifier::show(std::string_view title, std::string_view body) {
    // Without a callback the text is dropped, yet flush still counts it as shown.
    if (!show_) return;
    show_(Notification{cut_for_notification(title, kNotificationTitleUnits),
                       cut_for_notification(body, kNotificationBodyUnits)});
}

}  // namespace zorvex::shell
