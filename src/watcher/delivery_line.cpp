#include "delivery_line.hpp"

#include <algorithm>

#include "zorvex/platform/debug_log.hpp"
#include "zorvex/watcher/race_document.hpp"

namespace zorvex::watcher {

using platform::debug_log;

DeliveryLine::DeliveryLine(Seams seams)
    : seams_(std::move(seams)),
      journal_(DeliveryJournal::open(seams_.journal_folder, seams_.cfg)) {}

DeliveryLine::~DeliveryLine() {
    if (waiting_.empty()) return;
    for (const Waiting& w : waiting_) seams_.sent_keys.erase(w.race.raceKey);
    try {
        debug_log(std::to_string(waiting_.size()) +
                  " races still wait for their upload: offered again at the next start");
    } catch (...) {
        // Out of memory for the line.
    }
}

std::chrono::steady_clock::time_point DeliveryLine::now() const {
    return seams_.now ? seams_.now() : std::chrono::steady_clock::now();
}

std::chrono::seconds DeliveryLine::retry_in() const {
    return std::max(std::chrono::seconds(0),
                    std::chrono::ceil<std::chrono::seconds>(next_try_ - now()));
}

void DeliveryLine::offer(RaceReport race) {
    Waiting next{std::move(race), {}};
    next.id = race_document_id(next.race.raceKey);
    if (journal_.holds(next.id)) {
        debug_log("  → already in the backend: " + next.race.raceKey);
    } else if (!waiting_.empty()) {
        // Races go out in the order they were found: behind the ones that wait.
        wait_behind(std::move(next));
    } else {
        deliver(std::move(next));
    }
}

// Uploads one race. False when it failed in a way that may pass, and so waits again, at the head
// of the line, as do the ones behind it.
bool DeliveryLine::deliver(Waiting next) {
    const std::string& key = next.race.raceKey;
    debug_log("  → pushing: " + key);
    auto failed = push_race(seams_.cfg, next.race, seams_.timeouts);
    if (!failed) {
        delivered(next, false);
        return true;
    }
    if (ending()) {
        // Abandoned because the program is ending, which is no failure: the next start uploads
        // it again.
        waiting_.push_front(std::move(next));
        return false;
    }
    switch (classify(*failed)) {
        case UploadFailure::already_stored:
            delivered(next, true);
            return true;
        case UploadFailure::refused:
            tell(seams_.app, PushFailed{key, std::move(*failed)});
            return true;
        case UploadFailure::retry_later:
            break;
    }
    next_try_ = now() + backoff_.after_failure(failed->retry_after);
    if (next.told) {
        debug_log("  → still waiting: " + key + ": " + failed->text + " (next try in " +
                  std::to_string(retry_in().count()) + " s)");
    } else {
        next.told = true;
        tell(seams_.app, PushDelayed{key, *failed, retry_in()});
    }
    last_failure_ = std::move(*failed);
    waiting_.push_front(std::move(next));
    return false;
}

void DeliveryLine::delivered(const Waiting& race, bool already_stored) {
    journal_.record(race.id);
    backoff_.reset();
    seams_.sent_count.increment();
    tell(seams_.app, RaceSent{race.race.raceKey, already_stored, waiting_.size()});
}

// A new race while others wait: it waits too, and the player is told so.
void DeliveryLine::wait_behind(Waiting next) {
    if (waiting_.size() >= kMaxWaitingRaces) {
        const Waiting& oldest = waiting_.front();
        seams_.sent_keys.erase(oldest.race.raceKey);
        debug_log("  → too many races wait (" + std::to_string(waiting_.size()) +
                  "): the oldest, " + oldest.race.raceKey +
                  ", is left for the next start, which reads its log again");
        waiting_.pop_front();
    }
    next.told = true;
    tell(seams_.app, PushDelayed{next.race.raceKey, last_failure_, retry_in()});
    waiting_.push_back(std::move(next));
}

// The races whose time has come, in the order they were found, until one fails again.
void DeliveryLine::retry_due(const std::function<bool()>& keep_going) {
    if (waiting_.empty() || now() < next_try_) return;
    while (!waiting_.empty() && keep_going()) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        if (!deliver(std::move(next))) return;
    }
}

}  // namespace zorvex::watcher
