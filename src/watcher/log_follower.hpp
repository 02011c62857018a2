#pragma once
// Follows the logs of one folder between scans: finds new, grown and replaced logs and hands
// each entry up once through a callback. Knows nothing of uploads. Owned by one run; no locking.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file_follow.hpp"
#include "io_worker.hpp"
#include "zorvex/config/watch_config.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/watcher/event_sink.hpp"
#include "zorvex/watcher/run_state.hpp"
#include "zorvex/watcher/watcher.hpp"

namespace zorvex::watcher {

// One entry found in a log, as it is handed up.
struct FoundEntry {
    std::string_view text;   // the entry's text, after its marker
    std::size_t index = 0;   // its place among the file's entries
    bool first_pass = true;  // found by the run's first scan of the folder
};

class LogFollower {
  public:
    // What came of an entry that is a race.
    struct Race {
        std::string key;
        bool known = false;  // its key was handed up before, in this process
    };
    // Handles one entry; the race when the entry is one.
    using EntryHandler = std::function<std::optional<Race>(const FoundEntry&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Seams {
        EventSink& app;
        const config::WatchConfig& cfg;
        SentKeys& sent_keys;  // the keys already handed up, whatever came of them
        // The run was stopped or replaced: what is being read is abandoned.
        std::function<bool()> stopping;
        EntryHandler on_entry;
        std::function<void(const ScanReport&)> after_scan;  // may be empty
        Clock now;                                          // empty: the steady clock
        // How long a call on the folder or a log may take before it is abandoned.
        std::chrono::milliseconds answer_limit = kAnswerLimit;
        // Called on the reader's thread before each call on a log or the folder; may be empty.
        std::function<void(const std::filesystem::path&)> before_io;
    };

    explicit LogFollower(Seams seams)
        : seams_(std::move(seams)), given_back_(seams_.sent_keys.given_back()) {}

    // One pass over the folder; the first one tells what it found.
    void scan();

  private:
    using Key = std::filesystem::path::string_type;

    struct Listed {
        std::filesystem::path path;
        std::optional<platform::FileMeta> meta;
        std::error_code error;
    };

    // Whether a call on the reader's thread answered; `finished` turns true once it returned.
    struct Answer {
        bool answered = false;
        bool stopped = false;  // not answered because the run is stopping
        std::shared_ptr<std::atomic<bool>> finished;
        explicit operator bool() const { return answered; }
    };

    Answer bounded(const std::filesystem::path& path, std::function<void()> call);
    std::optional<platform::FileSlice> read_slice(const std::filesystem::path& path,
                                                  std::uint64_t head_bytes, std::uint64_t from,
                                                  platform::ReadFailure* failure = nullptr,
                                                  std::uint64_t length = UINT64_MAX);
    std::vector<Listed> query_logs(const std::vector<std::filesystem::path>& entries);
    void forget_missing(const std::vector<std::filesystem::path>& entries);
    bool scan_file(const Listed& log);
    bool was_read(const Key& key);
    void skipped(const std::filesystem::path& path, const std::string& reason);
    // `read_at`: when the log was last found changed, for a read of an unchanged log.
    bool read_whole(const std::filesystem::path& path, const platform::FileMeta& meta, bool settle,
                    std::optional<std::chrono::steady_clock::time_point> read_at = std::nullopt);
    bool read_grown(const std::filesystem::path& path, const platform::FileMeta& meta,
                    FollowedFile& file, bool settle);
    std::optional<Race> hand_up(std::string_view entry, std::size_t index);
    void tell_known();
    std::chrono::steady_clock::time_point now() const;

    Seams seams_;
    std::unordered_map<Key, FollowedFile> followed_;
    std::unordered_map<Key, std::set<std::string>> skip_reasons_;
    IoWorker io_;
    std::shared_ptr<platform::ReadBuffer> buffer_ = std::make_shared<platform::ReadBuffer>();
    // Logs whose last call has not returned: not asked again before it has.
    std::unordered_map<Key, std::shared_ptr<std::atomic<bool>>> stuck_;
    std::shared_ptr<std::atomic<bool>> stuck_listing_;
    bool unanswered_ = false;  // the last call on the log being scanned did not answer
    std::size_t known_ = 0;    // races met again in the read under way
    bool first_pass_ = true;
    std::uint64_t given_back_;  // SentKeys::given_back() when the logs were last read whole
};

}  // namespace zorvex::watcher
