#pragma once
// The watcher cycle: scans the log folder every 2 s, reads grown .log files and uploads each new
// race once. Runs on the calling thread until its start is no longer the current one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "zorvex/backend/appwrite.hpp"
#include "zorvex/config/log_folders.hpp"
#include "zorvex/config/watch_config.hpp"
#include "zorvex/watcher/event_sink.hpp"
#include "zorvex/watcher/race_history.hpp"
#include "zorvex/watcher/run_state.hpp"

namespace zorvex::watcher {

inline constexpr std::chrono::seconds kCyclePause{2};
inline constexpr std::uint32_t kSeasonRecheckCycles = 30;
inline constexpr std::size_t kFilteredNoticeLimit = 5;
// How long a log must stay unchanged before its last entry, still incomplete, is taken as it
// stands. The emulator may pause between two pieces of one entry for many seconds; ten minutes
// of nothing means it has stopped writing that log.
inline constexpr std::chrono::minutes kFinalQuiet{10};
// How long a log that grew must stay unchanged before it is read once more from its first byte.
// A growth is read from where the last read stopped, after its first and last blocks are found
// as they were; a log cut short and written again past its old size between two scans keeps
// those blocks and may still differ in the middle, which only a whole read can see.
inline constexpr std::chrono::seconds kWholeReadAfterGrowth{30};
// How long listing the folder, asking a log's metadata or reading a log may take before the
// call is abandoned and the log (or the folder) is passed over as one that does not answer: a
// network or cloud folder, or a mount that hangs. Far above what a local disk ever takes.
inline constexpr std::chrono::milliseconds kAnswerLimit{15'000};
// A larger log is skipped like one that cannot be read. Far above any real session's log, and
// under what a 32-bit address space could ever hold.
inline constexpr std::uint64_t kMaxLogBytes = std::uint64_t{1} << 31;
// A folder that has had nothing new for a day while the emulator runs is said to be quiet (the
// emulator writes to its log at each start); whether it runs is asked at most this often.
inline constexpr std::chrono::hours kQuietRunLimit{24};
inline constexpr std::chrono::minutes kEmulatorAskPause{10};

// True for a name the watcher reads: its part after the last dot is exactly "log" (a leading dot
// alone is no extension). Compared in the platform's own characters, so a name that is not valid
// text still counts.
bool is_log_file_name(const std::filesystem::path& file_name);

// What one scan left behind, for tests.
struct ScanReport {
    bool read_any = false;            // some grown file was read
    std::size_t buffer_capacity = 0;  // memory the run keeps for reading
    std::size_t files_followed = 0;   // logs the run keeps a record of
};

struct RunRefs {
    std::shared_ptr<RunningFlag> running;
    std::shared_ptr<SentKeys> sent_keys;
    std::shared_ptr<SentCount> sent_count;
    std::uint64_t start = 0;  // this run's start number (RunningFlag::try_start)
    // Held by a run while it scans, shared by every run of one set of commands: whatever is
    // clicked, one run reads at a time, so one file's buffer is held at most.
    std::shared_ptr<std::timed_mutex> scan_turn = std::make_shared<std::timed_mutex>();
    // What became of the last races, for the uploads view: each run opens it for its target.
    std::shared_ptr<RaceHistory> history = std::make_shared<RaceHistory>();
    // Presses of "Réessayer": a run that sees the count change tries every race again, once.
    std::shared_ptr<std::atomic<std::uint64_t>> retry_presses =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // Races the backend refused, for the player's retry, whatever runs come between.
    std::shared_ptr<RefusedRaces> refused = std::make_shared<RefusedRaces>();
};

// Seams for tests; the program uses the defaults.
struct WatcherHooks {
    std::function<void(std::chrono::milliseconds)> pause;  // default: sleep the thread
    std::function<void(const ScanReport&)> after_scan;     // default: nothing
    // When a race that waits for a retry is due; default: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    // Asked before each scan whether this copy may go on watching (the one-watcher lock); a
    // failure ends the run with its text. Default: always.
    std::function<Status()> keep_watching;
    // Where the record of races the backend confirmed is kept (the per-user settings folder);
    // empty: nothing is remembered across runs.
    std::filesystem::path journal_folder;
    // How long a call on the log folder or a log may take (kAnswerLimit), and a call made on
    // the reader's thread before each such call, with the path it is about (default: none).
    std::chrono::milliseconds answer_limit = kAnswerLimit;
    std::function<void(const std::filesystem::path&)> before_io;
    // What is known of the emulator on this machine, asked when the settings name no log folder
    // and when the folder has been quiet for long; default: current_emulator_environment.
    std::function<config::EmulatorEnvironment()> emulator;
    // What the player can do about a refusal, kept with the race for the uploads view; default:
    // nothing.
    std::function<std::string(const backend::BackendError&)> refusal_hint;
    // Also carries the program's end: once its stop is requested the run abandons what is under
    // way (an upload, the pause) and ends without another line or event.
    backend::HttpTimeouts timeouts;
};

// Never throws: a run that fails for want of memory ends and clears `running` if it is still
// the current start.
void run_watcher(std::shared_ptr<EventSink> app, config::WatchConfig cfg, RunRefs refs,
                 WatcherHooks hooks = {}) noexcept;

}  // namespace zorvex::watcher
