#pragma once
// Follows the logs of one folder between scans: finds new, grown and replaced logs and hands
// each entry up once through a callback. Knows nothing of uploads. Owned by one run; no locking.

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
    };

    explicit LogFollower(Seams seams) : seams_(std::move(seams)) {}

    // One pass over the folder; the first one tells what it found.
    void scan();

  private:
    using Key = std::filesystem::path::string_type;

    struct Listed {
        std::filesystem::path path;
        std::optional<platform::FileMeta> meta;
        std::error_code error;
    };

    void forget_missing(const std::vector<std::filesystem::path>& entries);
    bool scan_file(const Listed& log);
    bool was_read(const Key& key);
    void skipped(const std::filesystem::path& path, const std::string& reason);
    bool read_whole(const std::filesystem::path& path, const platform::FileMeta& meta, bool settle);
    bool read_grown(const std::filesystem::path& path, const platform::FileMeta& meta,
                    FollowedFile& file, bool settle);
    std::optional<Race> hand_up(std::string_view entry, std::size_t index);
    void tell_known();
    std::chrono::steady_clock::time_point now() const;

    Seams seams_;
    std::unordered_map<Key, FollowedFile> followed_;
    std::unordered_map<Key, std::set<std::string>> skip_reasons_;
    platform::ReadBuffer read_buffer_;
    std::size_t known_ = 0;  // races met again in the read under way
    bool first_pass_ = true;
};

}  // namespace zorvex::watcher
