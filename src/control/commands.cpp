#include "zorvex/control/commands.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "zorvex/config/log_folders.hpp"
#include "zorvex/control/settings_check.hpp"
#include "zorvex/platform/credential_store.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/platform/single_watcher.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::control {
namespace {

// Counts a start or a run as busy for wait_idle() while it lives.
class BusyToken {
  public:
    template <class Tracker>
    explicit BusyToken(std::shared_ptr<Tracker> tracker)
        : release_([tracker] {
              std::lock_guard lock(tracker->mutex);
              if (--tracker->busy == 0) tracker->idle.notify_all();
          }) {
        std::lock_guard lock(tracker->mutex);
        ++tracker->busy;
    }
    BusyToken(BusyToken&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
    BusyToken(const BusyToken&) = delete;
    BusyToken& operator=(const BusyToken&) = delete;
    BusyToken& operator=(BusyToken&&) = delete;
    ~BusyToken() {
        if (release_) release_();
    }

  private:
    std::function<void()> release_;
};

}  // namespace

watcher::WatcherHooks program_hooks() {
    watcher::WatcherHooks hooks;
    if (auto folder = platform::per_user_dir()) hooks.journal_folder = std::move(*folder);
    hooks.keep_watching = [] { return platform::keep_single_watcher(); };
    hooks.refusal_hint = refusal_hint;
    return hooks;
}

WatcherCommands::WatcherCommands(std::shared_ptr<RuntimeState> state,
                                 std::shared_ptr<watcher::EventSink> app, ConfigLoader load,
                                 watcher::WatcherHooks hooks)
    : state_(std::move(state)),
      app_(std::move(app)),
      load_(load ? std::move(load) : ConfigLoader(config::load_watch_config_for_watching)),
      hooks_(std::move(hooks)) {
    hooks_.timeouts.stop = ending_.get_token();
}

WatcherCommands::~WatcherCommands() {
    shutdown();
}

void WatcherCommands::start_watcher(std::function<void(Status)> done) {
    std::unique_lock lock(workers_mutex_);
    // Threads of earlier starts that have ended are joined here, so they never pile up.
    std::erase_if(workers_, [](Worker& w) {
        if (!w.finished->load()) return false;
        w.thread.join();
        return true;
    });
    if (ending_.stop_requested()) {
        lock.unlock();
        if (done) done(success());
        return;
    }
    // The reply stays reachable here, so a start that cannot get a thread still answers.
    auto reply = std::make_shared<std::function<void(Status)>>(std::move(done));
    try {
        workers_.reserve(workers_.size() + 1);  // push_back below must not throw
        auto finished = std::make_shared<std::atomic<bool>>(false);
        BusyToken token(tracker_);
        std::thread thread([state = state_, app = app_, load = load_, hooks = hooks_, reply,
                            turn = scan_turn_, token = std::move(token), finished]() mutable {
            // Whatever happens, the thread tells it has ended, so it can be joined at once.
            struct MarkFinished {
                std::atomic<bool>& flag;
                ~MarkFinished() { flag.store(true); }
            } mark{*finished};
            try {
                run_start(*state, std::move(app), load, std::move(hooks), std::move(turn),
                          std::move(*reply));
            } catch (...) {
                // Out of memory while loading the settings or reporting: nothing to tell anyone.
            }
        });
        workers_.push_back(Worker{std::move(thread), std::move(finished)});
    } catch (const std::exception& e) {
        lock.unlock();
        if (*reply) (*reply)(Error{std::string("cannot start the watcher: ") + e.what()});
    }
}

void WatcherCommands::run_start(RuntimeState& state, std::shared_ptr<watcher::EventSink> app,
                                const ConfigLoader& load, watcher::WatcherHooks hooks,
                                std::shared_ptr<std::timed_mutex> scan_turn,
                                std::function<void(Status)> done) {
    auto finish = [&done](Status status) {
        if (done) done(std::move(status));
    };
    const auto start = state.running->try_start();
    if (!start) return finish(success());

    auto cfg = load();
    if (!cfg) {
        state.running->clear_if_current(*start);
        return finish(Error{cfg.error()});
    }
    // Settings that name no log folder get the emulator's own, found afresh at each start.
    bool found = false;
    if (cfg.value().ryujinx_log_dir.empty()) {
        const auto env = hooks.emulator ? hooks.emulator() : config::current_emulator_environment();
        const auto folder = config::log_folder_for(cfg.value(), env);
        if (!folder) {
            state.running->clear_if_current(*start);
            return finish(Error{folder.error()});
        }
        cfg.value().ryujinx_log_dir = platform::path_text(folder.value().path);
        // A later start at logon, before the emulator runs, still finds its folder.
        config::remember_running_emulator(env);
        found = true;
        platform::debug_log("log folder: " + config::shown_log_folder(folder.value()) + ", " +
                            folder.value().origin);
    }
    watcher::tell(*app, watcher::SettingsLoaded{cfg.value().ryujinx_log_dir, found});
    // Open before the start answers, so the uploads view asked then shows the earlier races.
    state.history->open(hooks.journal_folder, cfg.value());
    finish(success());
    // The run goes on on this same thread, which the commands join at shutdown.
    watcher::RunRefs refs{
        state.running,        state.sent_keys, state.sent_count,    *start,
        std::move(scan_turn), state.history,   state.retry_presses, state.refused};
    watcher::run_watcher(std::move(app), std::move(cfg).value(), std::move(refs), std::move(hooks));
}

void WatcherCommands::shutdown() noexcept {
    ending_.request_stop();
    // A start may be reading the key from a store that waits on an unlock prompt.
    platform::abandon_credential_calls();
    state_->running->set(false);
    std::vector<Worker> workers;
    {
        std::lock_guard lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) {
        if (w.thread.get_id() == std::this_thread::get_id()) {
            w.thread.detach();  // called from a reply of its own start: it ends by itself
        } else if (w.thread.joinable()) {
            w.thread.join();
        }
    }
}

void WatcherCommands::stop_watcher() {
    state_->running->set(false);
}

std::string WatcherCommands::watcher_status() const {
    return state_->running->get() ? "running" : "stopped";
}

std::uint32_t WatcherCommands::get_sent_count() const {
    return state_->sent_count->get();
}

bool WatcherCommands::retry_now() {
    if (!state_->running->get()) return false;
    ++*state_->retry_presses;
    return true;
}

std::vector<watcher::RaceFate> WatcherCommands::race_history() const {
    return state_->history->newest_first();
}

bool WatcherCommands::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(tracker_->mutex);
    return tracker_->idle.wait_for(lock, timeout, [this] { return tracker_->busy == 0; });
}

}  // namespace zorvex::control
