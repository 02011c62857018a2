#pragma once
// The races a backend confirmed (stored, or found already there), remembered across runs so that
// a restart uploads none of them again. One record per backend target (endpoint, project,
// database, collection) in the per-user settings folder: one line per race, its document id.
// Appending a line is the only write while a run goes on; at opening, a record that grew past its
// bound or holds a torn line is written anew beside it and renamed over it, so a crash at any
// moment loses at most the last confirmations, whose re-upload the document id makes harmless.
// Owned by one watcher run (one thread); two copies never share one (watcher.lock).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "zorvex/config/watch_config.hpp"

namespace zorvex::watcher {

// Past this many races the oldest are forgotten when the record is next opened: a forgotten race
// still in the logs is offered again and the backend answers that it holds it.
inline constexpr std::size_t kJournalKeeps = 100'000;
// A record larger than this is not read: it is set aside and a new one begun.
inline constexpr std::uint64_t kJournalMaxBytes = 16 * 1024 * 1024;

class DeliveryJournal {
  public:
    // Remembers nothing and writes nothing.
    DeliveryJournal() = default;
    // Opens the record of `cfg`'s backend target in `folder` (empty: remember nothing). Never
    // fails: a record that cannot be read is set aside as "….bad" with one debug-log line, and a
    // new one is begun; a link in its place is not followed, and nothing is written there. May
    // write the record anew (see above).
    static DeliveryJournal open(const std::filesystem::path& folder,
                                const config::WatchConfig& cfg);

    // Whether the race with this document id was confirmed.
    bool holds(std::string_view document_id) const;
    // Records a confirmation. A record that cannot be written is told once in the debug log.
    void record(std::string_view document_id);

    std::size_t size() const { return ids_.size(); }
    const std::filesystem::path& path() const { return path_; }

    // The file name of `cfg`'s record: "delivered-" and 16 hex digits of the target's SHA-256.
    static std::string file_name(const config::WatchConfig& cfg);

  private:
    struct Id {  // the 35 hex digits after the "r"
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        std::uint16_t tail = 0;
        bool operator==(const Id&) const = default;
    };
    struct IdHash {
        std::size_t operator()(const Id& id) const noexcept {
            // The id is a hash already: any of its bits serve.
            return static_cast<std::size_t>(id.high ^ id.low);
        }
    };
    // False for a text that is no document id.
    static bool parse(std::string_view document_id, Id& out);
    static void write(const Id& id, std::string& out);

    std::filesystem::path path_;
    std::unordered_set<Id, IdHash> ids_;
    bool write_failed_ = false;
    bool torn_ = false;  // the record ends in a torn line that could not be written away
};

}  // namespace zorvex::watcher
