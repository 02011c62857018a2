#pragma once
// The races found but not yet in the backend: each is uploaded when it is offered, and one that
// fails in a way that may pass waits for a retry, with the record of races sent consulted first
// and written after. Knows nothing of logs. Owned by one run; no locking.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/config/watch_config.hpp"
#include "zorvex/watcher/delivery.hpp"
#include "zorvex/watcher/delivery_journal.hpp"
#include "zorvex/watcher/event_sink.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/run_state.hpp"

namespace zorvex::watcher {

class DeliveryLine {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Seams {
        EventSink& app;
        const config::WatchConfig& cfg;
        SentKeys& sent_keys;
        SentCount& sent_count;
        // Carries the program's end: an upload under way is abandoned, and its race waits for
        // the next start.
        const backend::HttpTimeouts& timeouts;
        Clock now;  // empty: the steady clock
        // Where the record of races sent is kept; empty: nothing is remembered across runs.
        std::filesystem::path journal_folder;
    };

    explicit DeliveryLine(Seams seams);
    // The races still waiting give their keys back, so that the next start, which reads every
    // log again, offers them again.
    ~DeliveryLine();
    DeliveryLine(const DeliveryLine&) = delete;
    DeliveryLine& operator=(const DeliveryLine&) = delete;

    // A race found for the first time in this process: uploaded now, or it waits its turn.
    void offer(RaceReport race);
    // Offers again the races whose time has come, until `keep_going` turns false.
    void retry_due(const std::function<bool()>& keep_going);

  private:
    // A race whose upload has not gone through yet.
    struct Waiting {
        RaceReport race;
        std::string id;     // its document id
        bool told = false;  // the player was told that it waits
    };

    bool ending() const { return seams_.timeouts.stop.stop_requested(); }
    std::chrono::steady_clock::time_point now() const;
    std::chrono::seconds retry_in() const;
    bool deliver(Waiting next);
    void delivered(const Waiting& race, bool already_stored);
    void wait_behind(Waiting next);

    Seams seams_;
    DeliveryJournal journal_;
    std::deque<Waiting> waiting_;
    Backoff backoff_;
    std::chrono::steady_clock::time_point next_try_{};
    backend::BackendError last_failure_;
};

}  // namespace zorvex::watcher
