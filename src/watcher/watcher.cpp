#include "zorvex/watcher/watcher.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "delivery_line.hpp"
#include "log_follower.hpp"
#include "zorvex/backend/appwrite.hpp"
#include "zorvex/platform/debug_log.hpp"
#include "zorvex/watcher/play_report.hpp"

namespace zorvex::watcher {
namespace {

namespace fs = std::filesystem;
using platform::debug_log;

// Each run asks the server afresh which of Appwrite's APIs it takes, and keeps the answer.
WatcherHooks with_own_server_api(WatcherHooks hooks) {
    hooks.timeouts.api = backend::new_server_api();
    return hooks;
}

// One start of the watcher: the log follower hands each entry up, the run reads it as a race
// and offers it to the delivery line, between pauses, until the run is stopped or replaced.
class WatcherRun {
  public:
    WatcherRun(std::shared_ptr<EventSink> app, config::WatchConfig cfg, RunRefs refs,
               WatcherHooks hooks)
        : app_(std::move(app)),
          cfg_(std::move(cfg)),
          refs_(std::move(refs)),
          hooks_(with_own_server_api(std::move(hooks))),
          history_(open_history(refs_, hooks_, cfg_)),
          line_({*app_, cfg_, *refs_.sent_keys, *refs_.sent_count, *refs_.refused, hooks_.timeouts,
                 hooks_.now, hooks_.journal_folder, [this] { return season_now(); }, history_,
                 hooks_.refusal_hint}),
          follower_({*app_, cfg_, *refs_.sent_keys, [this] { return stopping(); },
                     [this](const FoundEntry& entry) { return handle_entry(entry); },
                     [this](const ScanReport& report) { after_scan(report); }, hooks_.now,
                     hooks_.answer_limit, hooks_.before_io}),
          last_read_(now()) {}

    void run() {
        take_season(look_up_season());
        if (ending()) return;
        tell(*app_, SeasonFound{active_season_});
        std::uint32_t cycle_count = 0;
        while (!ending() && refs_.running->is_current(refs_.start)) {
            if (++cycle_count >= kSeasonRecheckCycles) {
                cycle_count = 0;
                recheck_season();
            }
            if (!scan_in_turn()) break;
            // Told to end while it scanned: it will not read again, so it makes no one wait.
            if (!refs_.running->is_current(refs_.start)) break;
            pause();
        }
    }

  private:
    // The program is ending: whatever is under way is abandoned.
    bool ending() const { return hooks_.timeouts.stop.stop_requested(); }

    // The run was stopped or replaced: what it reads is abandoned at once, and the next start
    // reads every file again anyway.
    bool stopping() const { return ending() || !refs_.running->is_current(refs_.start); }

    // A stop request does not cut the pause short; only the end of the program does.
    void pause() {
        if (hooks_.pause) {
            hooks_.pause(kCyclePause);
            return;
        }
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait_for(lock, hooks_.timeouts.stop, kCyclePause, [] { return false; });
    }

    // Scans once this run has the turn; false when it was told to end while it waited.
    bool scan_in_turn() {
        // Polled rather than waited for with a time-out: a stop is noticed within a few
        // milliseconds, and ThreadSanitizer sees every lock and unlock of it.
        std::unique_lock turn(*refs_.scan_turn, std::try_to_lock);
        while (!turn.owns_lock()) {
            if (stopping()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            (void)turn.try_lock();
        }
        if (hooks_.keep_watching) {
            if (const Status kept = hooks_.keep_watching(); !kept) {
                refs_.running->clear_if_current(refs_.start);
                tell(*app_, WatchingStopped{kept.error()});
                return false;
            }
        }
        if (const auto presses = refs_.retry_presses->load(); presses != retry_presses_) {
            retry_presses_ = presses;
            line_.retry_now();
        }
        line_.retry_due([this] { return !stopping(); });
        follower_.scan();
        watch_for_quiet();
        return true;
    }

    std::chrono::steady_clock::time_point now() const {
        return hooks_.now ? hooks_.now() : std::chrono::steady_clock::now();
    }

    void after_scan(const ScanReport& report) {
        if (report.read_any) {
            last_read_ = now();
            quiet_told_ = false;
        }
        if (hooks_.after_scan) hooks_.after_scan(report);
    }

    // A folder the emulator does not write to gives no error, only nothing: once nothing has
    // been read for a day while the emulator runs, that is said once.
    void watch_for_quiet() {
        const auto at = now();
        if (quiet_told_ || at - last_read_ < kQuietRunLimit || at < next_emulator_ask_) return;
        next_emulator_ask_ = at + kEmulatorAskPause;
        const config::EmulatorEnvironment env =
            hooks_.emulator ? hooks_.emulator() : config::current_emulator_environment();
        if (env.running_program_dirs.empty()) return;
        quiet_told_ = true;
        tell(*app_, FolderQuiet{cfg_.ryujinx_log_dir});
    }

    // The season marked active in the backend, else the configured one; the log says which.
    backend::SeasonLookup look_up_season() {
        backend::SeasonLookup lookup = backend::look_up_active_season(cfg_, hooks_.timeouts);
        debug_log(backend::season_log_line(lookup));
        return lookup;
    }

    // A lookup that reached no server leaves the season unknown: races read until a lookup
    // answers carry the configured season, and are stamped again before they go out. A server
    // that answers, even with an error, settles it, so a broken season list holds back nothing.
    static bool settled(const backend::SeasonLookup& lookup) {
        return lookup.answered || !lookup.error || lookup.error->status != 0 ||
               lookup.error->timed_out;
    }

    void take_season(backend::SeasonLookup lookup) {
        season_known_ = settled(lookup);
        active_season_ = std::move(lookup.season);
    }

    void recheck_season() {
        backend::SeasonLookup lookup = look_up_season();
        if (ending()) return;
        // Unreachable at a recheck: the fallback counts as a switch, and the next lookup that
        // answers switches back; the races read meanwhile take that season when they go out.
        if (lookup.season != active_season_) {
            tell(*app_, SeasonSwitched{active_season_, lookup.season});
        }
        take_season(std::move(lookup));
    }

    // For a race read while the season was not known: the season of the backend now, asked when
    // still not known, or why it cannot be had.
    std::variant<std::string, backend::BackendError> season_now() {
        if (!season_known_) {
            backend::SeasonLookup lookup = look_up_season();
            if (!settled(lookup)) {
                if (lookup.error) return std::move(*lookup.error);
                backend::BackendError unknown;
                unknown.text = "the active season could not be looked up: " + lookup.reason;
                return unknown;
            }
            if (lookup.season != active_season_) {
                tell(*app_, SeasonSwitched{active_season_, lookup.season});
            }
            take_season(std::move(lookup));
        }
        return active_season_;
    }

    // Reads one entry; the race when the entry is one, offered now or before.
    std::optional<LogFollower::Race> handle_entry(const FoundEntry& entry) {
        auto [summary, race] = read_entry(entry.text, cfg_, active_season_);
        if (entry.first_pass) {
            debug_log("  report #" + std::to_string(entry.index) + ": " + describe(summary));
        }
        if (!race) {
            if (entry.first_pass && entry.index < kFilteredNoticeLimit) {
                tell(*app_, ReportFiltered{entry.index, std::move(summary)});
            }
            return std::nullopt;
        }
        // The key is taken before the upload, so a race is offered at most once per process.
        std::string key = race->raceKey;
        // One known again is counted by the follower, which says how many once per read.
        if (!refs_.sent_keys->insert(key)) return LogFollower::Race{std::move(key), true};
        line_.offer(std::move(*race), season_known_);
        return LogFollower::Race{std::move(key), false};
    }

    std::shared_ptr<EventSink> app_;
    const config::WatchConfig cfg_;
    const RunRefs refs_;
    const WatcherHooks hooks_;
    static RaceHistory* open_history(const RunRefs& refs, const WatcherHooks& hooks,
                                     const config::WatchConfig& cfg) {
        if (!refs.history) return nullptr;
        refs.history->open(hooks.journal_folder, cfg);
        return refs.history.get();
    }

    std::string active_season_;
    bool season_known_ = false;
    RaceHistory* history_;
    // Presses seen when the run began count for nothing: a start offers every race anyway.
    std::uint64_t retry_presses_ = refs_.retry_presses->load();
    DeliveryLine line_;
    LogFollower follower_;
    std::chrono::steady_clock::time_point last_read_;  // the run's start, or its last read
    std::chrono::steady_clock::time_point next_emulator_ask_{};
    bool quiet_told_ = false;
};

}  // namespace

bool is_log_file_name(const fs::path& file_name) {
    using Char = fs::path::value_type;
    const auto& name = file_name.native();
    const auto dot = name.rfind(Char('.'));
    if (dot == fs::path::string_type::npos || dot == 0) return false;
    return name.size() - dot == 4 && name[dot + 1] == Char('l') && name[dot + 2] == Char('o') &&
           name[dot + 3] == Char('g');
}

void run_watcher(std::shared_ptr<EventSink> app, config::WatchConfig cfg, RunRefs refs,
                 WatcherHooks hooks) noexcept {
    const auto running = refs.running;
    const auto start = refs.start;
    try {
        WatcherRun(std::move(app), std::move(cfg), std::move(refs), std::move(hooks)).run();
    } catch (...) {
        // Only running out of memory gets here. The run is over, so the flag must not claim
        // otherwise; the next start begins afresh.
        running->clear_if_current(start);
    }
}

}  // namespace zorvex::watcher
