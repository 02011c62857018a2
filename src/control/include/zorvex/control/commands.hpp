#pragma once
// The four watcher commands, free of any GUI and of any wire format. A front end (the desktop
// shell, headless mode, the tests) owns one WatcherCommands and calls its methods from its own
// threads; the shell's bridge encodes what the page sees.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "zorvex/config/watch_config.hpp"
#include "zorvex/control/runtime_state.hpp"
#include "zorvex/platform/result.hpp"
#include "zorvex/watcher/event_sink.hpp"
#include "zorvex/watcher/watcher.hpp"

namespace zorvex::control {

// The watcher's settings for the program itself, as opposed to a test: the record of races the
// backend confirmed is kept in the per-user settings folder.
watcher::WatcherHooks program_hooks();

class WatcherCommands {
  public:
    using ConfigLoader = std::function<Result<config::WatchConfig>()>;

    WatcherCommands(std::shared_ptr<RuntimeState> state, std::shared_ptr<watcher::EventSink> app,
                    ConfigLoader load = nullptr, watcher::WatcherHooks hooks = {});
    // Shuts down (see shutdown()).
    ~WatcherCommands();

    // Claims `running`, then loads the settings and starts a run on a thread of its own, all off
    // the caller's thread. `done` (may be empty) is called on that thread with success, or the
    // loader's error text; the run then goes on on the same thread. A claim that finds the
    // watcher already running succeeds at once. After shutdown() it does nothing but succeed.
    void start_watcher(std::function<void(Status)> done);
    void stop_watcher();                 // inline; never fails
    std::string watcher_status() const;  // "running" or "stopped"
    std::uint32_t get_sent_count() const;
    // "Réessayer": the running watcher tries every waiting race at once, and the races refused
    // in this run again, one try each, at its next cycle. False when no watcher runs.
    bool retry_now();
    // What became of the last races of the settings' target, the latest change first: this
    // run's and, once a run has begun, those of earlier runs.
    std::vector<watcher::RaceFate> race_history() const;

    // The program is ending: clears `running`, makes every run abandon what it is doing (an
    // upload or a season lookup under way, the pause) within about a second, and joins every
    // thread that a start began. Any thread but a start's own; idempotent.
    void shutdown() noexcept;

    // Blocks until no run and no start is under way, or the time is up. True when idle.
    bool wait_idle(std::chrono::milliseconds timeout);

    const std::shared_ptr<RuntimeState>& state() const { return state_; }

  private:
    struct Tracker {
        std::mutex mutex;
        std::condition_variable idle;
        int busy = 0;
    };

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    static void run_start(RuntimeState& state, std::shared_ptr<watcher::EventSink> app,
                          const ConfigLoader& load, watcher::WatcherHooks hooks,
                          std::shared_ptr<std::timed_mutex> scan_turn,
                          std::function<void(Status)> done);

    std::shared_ptr<RuntimeState> state_;
    std::shared_ptr<watcher::EventSink> app_;
    ConfigLoader load_;
    watcher::WatcherHooks hooks_;
    std::shared_ptr<Tracker> tracker_ = std::make_shared<Tracker>();
    std::stop_source ending_;
    // One run scans at a time (see watcher::RunRefs).
    std::shared_ptr<std::timed_mutex> scan_turn_ = std::make_shared<std::timed_mutex>();
    std::mutex workers_mutex_;
    std::vector<Worker> workers_;
};

}  // namespace zorvex::control
