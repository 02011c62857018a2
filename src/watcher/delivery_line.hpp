#pragma once
// The races found but not yet in the backend. Each is uploaded when it is offered; one that fails
// in a way that may pass waits for a retry on a schedule of its own, so that a race the backend
// never takes holds back no other. The record of races sent is consulted first and written
// after. Knows nothing of logs. Owned by one run; no locking.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/config/watch_config.hpp"
#include "zorvex/watcher/delivery.hpp"
#include "zorvex/watcher/delivery_journal.hpp"
#include "zorvex/watcher/event_sink.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/race_history.hpp"
#include "zorvex/watcher/run_state.hpp"

namespace zorvex::watcher {

class DeliveryLine {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The season a race read while the season was not known is stamped with just before its
    // upload, or the failure that kept it from being known.
    using SeasonNow = std::function<std::variant<std::string, backend::BackendError>()>;

    struct Seams {
        EventSink& app;
        const config::WatchConfig& cfg;
        SentKeys& sent_keys;
        SentCount& sent_count;
        RefusedRaces& refused;
        // Carries the program's end: an upload under way is abandoned, and its race waits for
        // the next start.
        const backend::HttpTimeouts& timeouts;
        Clock now;  // empty: the steady clock
        // Where the record of races sent is kept; empty: nothing is remembered across runs.
        std::filesystem::path journal_folder;
        SeasonNow season_now;  // empty: every race keeps the season it was read with
        // Told what becomes of each race; may be null.
        RaceHistory* history = nullptr;
        // What the player can do about a refusal; may be empty.
        std::function<std::string(const backend::BackendError&)> refusal_hint;
    };

    explicit DeliveryLine(Seams seams);
    // The races still waiting, refused or set aside give their keys back, so that the next start,
    // which reads every log again, offers them again.
    ~DeliveryLine();
    DeliveryLine(const DeliveryLine&) = delete;
    DeliveryLine& operator=(const DeliveryLine&) = delete;

    // A race found for the first time in this process: uploaded now, unless the backend seems
    // to be down, when it waits its turn. `season_known`: false when its season is the fallback
    // one because the lookup failed, so it is stamped again before it goes out.
    void offer(RaceReport race, bool season_known = true);
    // Offers again the races whose time has come, until `keep_going` turns false.
    void retry_due(const std::function<bool()>& keep_going);
    // The player asked for a try now: every waiting race is due at once, and the races refused
    // or set aside in this run wait again, as new ones. One try each: the next retry_due() goes
    // through them until one fails as before.
    void retry_now();

    std::size_t waiting() const { return waiting_.size(); }
    std::size_t refused() const { return set_aside_.size() + seams_.refused.size(); }

  private:
    // A race whose upload has not gone through yet.
    struct Waiting {
        RaceReport race;
        std::string id;  // its document id
        bool season_known = true;
        bool told = false;  // the player was told that it waits
        // It failed since the backend last took a race: the next retries try the others first.
        bool failed_lately = false;
        // Failures followed by another race that the backend took: they are its own, and it
        // waits longer.
        unsigned own_failures = 0;
        std::chrono::steady_clock::time_point due{};    // not tried again before
        std::chrono::steady_clock::time_point tried{};  // its last try
        std::uint64_t took_at_try = 0;       // races the backend had taken at its last try
        std::uint64_t took_at_previous = 0;  // and at the try before that
        backend::BackendError last_error;    // of its last failure
        bool set_aside = false;  // given up on for this run; leaves the line at the next sweep
    };
    using Place = std::list<Waiting>::iterator;
    enum class Outcome { done, answered, failed };

    bool ending() const { return seams_.timeouts.stop.stop_requested(); }
    std::chrono::steady_clock::time_point now() const;
    std::chrono::seconds retry_in() const;
    std::optional<backend::BackendError> stamp_season(Waiting& race);
    Outcome attempt(Waiting& race);
    void delivered(const Waiting& race, bool already_stored);
    void failed(Place race, backend::BackendError error);
    void failed_alone(Place race, backend::BackendError error);
    void tell_waits(Waiting& race, const backend::BackendError& error, std::chrono::seconds wait);
    void wait_behind(Waiting next);
    void sweep();
    void set_aside(const Waiting& race);
    void refuse(const Waiting& race);
    // Tells the history and the page what has become of a race.
    void fate(const Waiting& race, RaceState state, const backend::BackendError* error = nullptr,
              std::chrono::seconds wait = {});

    Seams seams_;
    DeliveryJournal journal_;
    std::string history_target_;  // RaceHistory::file_name of this line's target
    std::list<Waiting> waiting_;  // in the order found
    // The race being tried, moved out of waiting_ without a copy or an allocation, so that putting
    // it back cannot fail; given back with the others if the run ends while it is here.
    std::list<Waiting> trying_;
    // Races set aside in this run, the oldest first, for a retry the player asks for; their keys
    // are given back when the run ends. Refused races go to the program's RefusedRaces.
    std::list<Waiting> set_aside_;
    Backoff backoff_;  // the failures in a row of the whole line: the backend seems down
    std::chrono::steady_clock::time_point next_try_{};
    backend::BackendError last_failure_;
    std::optional<backend::BackendError> attempt_failure_;  // the last attempt's, when it failed
    // Races the backend took in this run: one taken since a race's last try is evidence that its
    // failure now is its own.
    std::uint64_t took_ = 0;
};

}  // namespace zorvex::watcher
