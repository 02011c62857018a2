#include "delivery_line.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "zorvex/platform/debug_log.hpp"
#include "zorvex/watcher/race_document.hpp"

namespace zorvex::watcher {

using platform::debug_log;

DeliveryLine::DeliveryLine(Seams seams)
    : seams_(std::move(seams)),
      journal_(DeliveryJournal::open(seams_.journal_folder, seams_.cfg)),
      history_target_(RaceHistory::file_name(seams_.cfg)) {}

DeliveryLine::~DeliveryLine() {
    for (const Waiting& r : set_aside_) seams_.sent_keys.erase(r.race.raceKey);
    waiting_.splice(waiting_.end(), trying_);
    for (const Waiting& w : waiting_) seams_.sent_keys.erase(w.race.raceKey);
    if (!set_aside_.empty() || !waiting_.empty()) seams_.sent_keys.ended_run_gave_back();
    if (waiting_.empty()) return;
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

void DeliveryLine::offer(RaceReport race, bool season_known) {
    Waiting next;
    next.race = std::move(race);
    next.id = race_document_id(next.race.raceKey);
    next.season_known = season_known;
    if (journal_.holds(next.id)) {
        debug_log("  → already in the backend: " + next.race.raceKey);
        return;
    }
    // While the backend seems down, one try at a time goes out: a new race waits its turn.
    if (!waiting_.empty() && now() < next_try_) {
        wait_behind(std::move(next));
        return;
    }
    if (attempt(next) == Outcome::failed) {
        waiting_.push_back(std::move(next));
        if (!ending()) failed(std::prev(waiting_.end()), std::move(*attempt_failure_));
    }
    sweep();
}

// A race read while the season lookup failed takes the season known now; nothing when it may go
// out, else why the season is still not known.
std::optional<backend::BackendError> DeliveryLine::stamp_season(Waiting& race) {
    if (race.season_known || !seams_.season_now) return std::nullopt;
    auto season = seams_.season_now();
    if (auto* failure = std::get_if<backend::BackendError>(&season)) return std::move(*failure);
    race.race.seasonId = std::get<std::string>(std::move(season));
    race.season_known = true;
    return std::nullopt;
}

// Uploads one race. `failed` when it failed in a way that may pass (or was abandoned because the
// program ends), with the failure in attempt_failure_; the race is then the caller's to keep.
DeliveryLine::Outcome DeliveryLine::attempt(Waiting& next) {
    attempt_failure_.reset();
    next.tried = now();
    next.took_at_previous = std::exchange(next.took_at_try, took_);
    if (auto unknown = stamp_season(next)) {
        attempt_failure_ = std::move(*unknown);
        return Outcome::failed;
    }
    const std::string& key = next.race.raceKey;
    debug_log("  → pushing: " + key);
    auto failure = push_race(seams_.cfg, next.race, seams_.timeouts);
    if (!failure) {
        delivered(next, false);
        return Outcome::done;
    }
    // Abandoned because the program is ending, which is no failure: the next start uploads it
    // again.
    if (!ending()) {
        switch (classify(*failure)) {
            case UploadFailure::already_stored:
                delivered(next, true);
                return Outcome::done;
            case UploadFailure::refused:
                next.last_error = *failure;
                tell(seams_.app, PushFailed{key, std::move(*failure)});
                refuse(next);
                return Outcome::answered;
            case UploadFailure::retry_later:
                break;
        }
    }
    attempt_failure_ = std::move(*failure);
    return Outcome::failed;
}

void DeliveryLine::delivered(const Waiting& race, bool already_stored) {
    backoff_.reset();
    ++took_;
    seams_.sent_count.increment();
    // The history first, then the record of races sent: a race the record holds is never offered
    // again, so a kill between the two must leave it in the history rather than only in the
    // record; the other way round, the next start offers it and the backend says it holds it.
    fate(race, already_stored ? RaceState::already_stored : RaceState::sent);
    journal_.record(race.id);
    tell(seams_.app, RaceSent{race.race.raceKey, already_stored, waiting_.size()});
}

void DeliveryLine::refuse(const Waiting& race) {
    seams_.refused.add(race.race);
    fate(race, RaceState::refused, &race.last_error);
}

void DeliveryLine::set_aside(const Waiting& race) {
    set_aside_.push_back(race);
    if (set_aside_.size() > kHistoryKeeps) {
        // Left for the next start, which reads its log again.
        seams_.sent_keys.erase(set_aside_.front().race.raceKey);
        set_aside_.pop_front();
    }
    fate(race, RaceState::refused, &race.last_error);
}

void DeliveryLine::fate(const Waiting& race, RaceState state, const backend::BackendError* error,
                        std::chrono::seconds wait) {
    RaceFate fate;
    fate.key = race.race.raceKey;
    fate.state = state;
    if (error != nullptr) fate.reason = readable(*error);
    if (error != nullptr && state == RaceState::refused && seams_.refusal_hint) {
        fate.hint = seams_.refusal_hint(*error);
    }
    const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    fate.time = unix_now;
    if (state == RaceState::waiting) fate.next_try = unix_now + wait.count();
    fate.course = race.race.course;
    fate.rank = race.race.rank;
    nlohmann::json status = to_json(fate);
    status["waiting"] = waiting_.size();
    status["refused"] = refused();
    status["sent"] = seams_.sent_count.get();
    if (state == RaceState::waiting) status["retry_in"] = wait.count();
    seams_.app.emit(kRaceStatusEvent,
                    status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (seams_.history != nullptr) seams_.history->record(std::move(fate), history_target_);
}

void DeliveryLine::retry_now() {
    const auto at = now();
    for (RaceReport& refused : seams_.refused.take_all()) {
        Waiting race;
        race.id = race_document_id(refused.raceKey);
        race.race = std::move(refused);
        waiting_.push_back(std::move(race));
    }
    for (Waiting& aside : set_aside_) {
        Waiting race = std::move(aside);
        race.own_failures = 0;
        race.failed_lately = false;
        race.set_aside = false;
        race.told = false;
        waiting_.push_back(std::move(race));
    }
    set_aside_.clear();
    for (Waiting& w : waiting_) w.due = at;
    next_try_ = at;
}

// The player is told once that a race waits; later failures of it go to the debug log.
void DeliveryLine::tell_waits(Waiting& race, const backend::BackendError& error,
                              std::chrono::seconds wait) {
    const std::string& key = race.race.raceKey;
    fate(race, RaceState::waiting, &error, wait);
    if (race.told) {
        debug_log("  → still waiting: " + key + ": " + error.text + " (next try in " +
                  std::to_string(wait.count()) + " s)");
    } else {
        race.told = true;
        tell(seams_.app, PushDelayed{key, error, wait});
    }
}

// A failure that may be the backend's: the whole line waits, and the race goes after the others
// at the next try.
void DeliveryLine::failed(Place race, backend::BackendError error) {
    race->failed_lately = true;
    next_try_ = now() + backoff_.after_failure(error.retry_after);
    tell_waits(*race, error, retry_in());
    race->last_error = error;
    last_failure_ = std::move(error);
}

// A race failed and the backend then took another: the failure is the race's own, so it steps
// aside on a longer schedule of its own, and after kSetAsideAfter of them it is set aside for
// this run.
void DeliveryLine::failed_alone(Place race, backend::BackendError error) {
    const std::string& key = race->race.raceKey;
    race->failed_lately = true;
    race->last_error = std::move(error);
    if (++race->own_failures >= kSetAsideAfter) {
        debug_log("  → set aside after " + std::to_string(race->own_failures) +
                  " failed tries while other races went through: " + key +
                  " is offered again at the next start");
        race->set_aside = true;
        tell(seams_.app, PushFailed{key, race->last_error});
        set_aside(*race);
        return;
    }
    const auto wait = own_retry_delay(race->own_failures);
    race->due = now() + wait;
    tell_waits(*race, race->last_error, wait);
}

// Races set aside leave the line; their keys are given back when the run ends.
void DeliveryLine::sweep() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (!it->set_aside) {
            ++it;
            continue;
        }
        it = waiting_.erase(it);
    }
}

// A new race while the line waits: it waits too, and the player is told so.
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
    fate(waiting_.back(), RaceState::waiting, &last_failure_, retry_in());
}

// The races whose time has come: those that did not fail lately first, in the order found, then
// the others, the one tried longest ago first; until one fails.
void DeliveryLine::retry_due(const std::function<bool()>& keep_going) {
    if (waiting_.empty() || now() < next_try_) return;
    const auto at = now();
    std::vector<Place> order;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (!it->failed_lately && it->due <= at) order.push_back(it);
    }
    const auto lately = order.size();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->failed_lately && it->due <= at) order.push_back(it);
    }
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(lately), order.end(),
                     [](Place a, Place b) { return a->tried < b->tried; });
    bool went_through = false;
    // Failed after the backend took a race in this round: its own failure, unless the next race
    // fails too, which is the backend's doing.
    std::optional<Place> suspect;
    backend::BackendError suspect_failure;
    for (const Place it : order) {
        if (!keep_going()) break;
        if (it->set_aside) continue;
        const Place place = std::next(it);
        trying_.splice(trying_.end(), waiting_, it);
        if (attempt(*it) != Outcome::failed) {
            trying_.clear();
            went_through = true;
            if (suspect) failed_alone(*std::exchange(suspect, std::nullopt), suspect_failure);
            continue;
        }
        waiting_.splice(place, trying_, it);
        const Place kept = it;
        if (ending()) return;
        if (went_through && !suspect) {
            suspect = kept;
            suspect_failure = std::move(*attempt_failure_);
            continue;
        }
        // A race whose own failures are known fails first again: it goes back to its own
        // schedule and the others are tried, so it slows no one down. It is to blame when the
        // backend took another race since its last try.
        if (!suspect && kept->own_failures > 0) {
            if (took_ > kept->took_at_previous) {
                failed_alone(kept, *attempt_failure_);
                continue;
            }
            const auto wait = own_retry_delay(kept->own_failures);
            kept->due = now() + wait;
            kept->last_error = *attempt_failure_;
            tell_waits(*kept, kept->last_error, wait);
            continue;
        }
        if (suspect) (*suspect)->failed_lately = true;
        failed(kept, std::move(*attempt_failure_));
        sweep();
        return;
    }
    if (suspect && keep_going()) failed_alone(*suspect, suspect_failure);
    // The backend works: no race waits behind the others for a failure of before.
    if (went_through) {
        for (Waiting& w : waiting_) w.failed_lately = false;
    }
    sweep();
}

}  // namespace zorvex::watcher
