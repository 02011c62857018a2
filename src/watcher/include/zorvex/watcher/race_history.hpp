#pragma once
// What became of the last races of one backend target, kept across runs for the uploads view:
// sent, already in the backend, waiting (why, and when it is tried next) or refused (Appwrite's
// message). One file per target in the per-user settings folder beside the record of races sent,
// one JSON object per line; a change of a race appends a line, and the file is written anew once
// it holds twice the races it keeps. A torn or damaged line is passed over; a file that cannot be
// read is set aside. The record of races sent stays what it was: this file only tells the player.
// Any thread: one lock per call, held over the append of one short line.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "zorvex/config/watch_config.hpp"

namespace zorvex::watcher {

inline constexpr std::size_t kHistoryKeeps = 500;
// A file larger than this is no history this program wrote: it is set aside.
inline constexpr std::uint64_t kHistoryMaxBytes = 4 * 1024 * 1024;
// What is kept of a reason: a server's message, a proxy's page.
inline constexpr std::size_t kHistoryReasonBytes = 600;

enum class RaceState { sent, already_stored, waiting, refused };

// "sent", "already_stored", "waiting", "refused".
std::string_view state_name(RaceState state);

struct RaceFate {
    std::string key;
    RaceState state = RaceState::sent;
    std::string reason;         // waiting or refused: why
    std::string hint;           // refused: what to change, as --check would say it
    std::int64_t next_try = 0;  // waiting: when it is tried next, Unix seconds; 0 when unknown
    std::int64_t time = 0;      // when this became of it, Unix seconds
    std::string course;
    std::int32_t rank = 0;

    bool operator==(const RaceFate&) const = default;
};

nlohmann::json to_json(const RaceFate& fate);

class RaceHistory {
  public:
    // Keeps what it is told in memory only, until open().
    RaceHistory() = default;
    RaceHistory(const RaceHistory&) = delete;
    RaceHistory& operator=(const RaceHistory&) = delete;

    // Reads the history of `cfg`'s target in `folder` (empty: memory only), in place of what was
    // held, unless it is open for that target already. Never fails; what it cannot read or write
    // is told once in the debug log.
    void open(const std::filesystem::path& folder, const config::WatchConfig& cfg);

    // What has become of a race of the target named by `target` (file_name()): replaces what was
    // held for its key. A race of another target is dropped: a run stopped for new settings may
    // still finish an upload after the history was opened for the next one.
    void record(RaceFate fate, std::string_view target);

    // The races held, the latest change first.
    std::vector<RaceFate> newest_first() const;

    // "history-" and the same 16 hex digits as the target's record of races sent.
    static std::string file_name(const config::WatchConfig& cfg);

  private:
    void write_anew();  // with mutex_ held

    mutable std::mutex mutex_;
    std::filesystem::path path_;
    std::string target_;           // file_name() of the target opened
    std::vector<RaceFate> races_;  // in the order of their latest change
    std::size_t lines_ = 0;        // lines in the file
    bool write_failed_ = false;
};

}  // namespace zorvex::watcher
