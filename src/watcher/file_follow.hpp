#pragma once
// What a watcher run keeps of each log file between two scans, and how a scan treats a file
// from its size now. Owned by one run; no locking.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvex/platform/system.hpp"
#include "zorvex/watcher/play_report.hpp"
#include "zorvex/watcher/watcher.hpp"

namespace zorvex::watcher {

// The first and last blocks of what was read are checked before a file is taken for the same.
inline constexpr std::uint64_t kCheckBlock = 4096;

// What the last read of one file learned, so that its growth alone needs reading.
struct FollowedFile {
    platform::FileIdentity identity;
    platform::FileMeta meta;     // what the system told of it when it was last read
    std::uint64_t size = 0;      // the file's size when it was read
    std::uint64_t read_end = 0;  // bytes read
    std::size_t head_digest = 0;
    std::size_t tail_digest = 0;
    // The entries before the last one can no longer change: the keys of their races, in order.
    std::vector<std::string> keys;
    std::size_t entries_before_last = 0;      // how many entries come before the last one
    std::optional<std::uint64_t> last_entry;  // where the last entry's text begins
    EntryProgress last_progress;
    // The key last handed up for the last entry, if it was a race.
    std::optional<std::string> last_key;
    // The last entry is not taken yet: it is not complete (see entry_is_complete).
    bool last_pending = false;
    // Grown since it was last read from its first byte.
    bool grown_since_whole = false;
    std::chrono::steady_clock::time_point read_at;  // when it was last found changed
};

enum class FileStep {
    skip,       // nothing to read
    whole,      // read from the first byte: a file not read yet, one that shrank, or one whose
                // metadata changed while its size did not
    growth,     // read what was added, once what was read before is found unchanged
    unchanged,  // the same metadata: nothing is read
};

// How a scan treats a log with metadata `meta`, given what the last read of it left (null:
// none).
FileStep plan_step(const FollowedFile* known, const platform::FileMeta& meta) noexcept;

// What a later read checks: the file, and the first and last blocks of what was read. `text` is
// what was read from offset `from` of `slice`; the next read starts anew with the quiet count.
void remember(FollowedFile& file, const platform::FileSlice& slice, std::string_view text,
              std::uint64_t from);

// Whether `slice`, read from offset `from` (at most check_from(file)) with a head of kCheckBlock
// bytes, is the file that `file` was read from, with the same first and last blocks.
bool same_as_read(const platform::FileSlice& slice, std::uint64_t from, const FollowedFile& file);

// Where the last checked block of `file` begins.
std::uint64_t check_from(const FollowedFile& file) noexcept;

}  // namespace zorvex::watcher
