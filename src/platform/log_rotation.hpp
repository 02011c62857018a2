#pragma once
// Private to the platform room: how a log is appended to and rotated (append_to_log), written
// once for every system. A system opens the log without following a link and gives its small
// primitives: its turn, whether the file is still the one at the path, a write at the end, its
// size, emptying it, and rename_file; the rules of rotation are here: rename past the limit,
// start anew at twice, refuse past three times.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "zorvex/platform/system.hpp"

namespace zorvex::platform::detail {

// `LogFile` is the system's log opened for appending, for one attempt, and gives:
//   explicit LogFile(const std::filesystem::path& path) noexcept;
//       opens or creates the regular file at `path`, never following a link
//   bool opened() const noexcept;
//   bool refused_link() const noexcept;       // not opened because `path` is a link
//   std::uint64_t size_at_open() const noexcept;
//   bool take_turn() noexcept;                // bounded (append_turn.hpp), kept until the end
//   bool still_at(const std::filesystem::path& path) const noexcept;  // the same file is there
//   bool write(std::string_view data) noexcept;                        // at the end, all of it
//   std::optional<std::uint64_t> size() const noexcept;               // now
//   bool empty(const std::filesystem::path& path) noexcept;           // to zero bytes
// The contract is append_to_log's (system.hpp).
template <class LogFile>
bool append_rotating(const std::filesystem::path& path, std::string_view data,
                     std::uint64_t rotate_above, LogRestartNote restart_note,
                     bool* refused_link) noexcept {
    std::filesystem::path rotated;
    try {
        rotated = std::filesystem::path(path).concat(".1");
    } catch (...) {
        return false;
    }
    for (int attempt = 0;; ++attempt) {
        // A log put there as a link would write our lines into whatever file it names.
        LogFile file(path);
        if (!file.opened()) {
            if (file.refused_link() && refused_link != nullptr) *refused_link = true;
            return false;
        }
        bool checked = false;
        if (file.take_turn()) {
            // Another writer may have renamed the file between our open and our turn; its line
            // belongs in the new file at the path, which a new open creates. Only a writer that
            // has checked the file under its turn may rename it, so a fresh file is never
            // renamed over the full one.
            checked = file.still_at(path);
            if (!checked && attempt < 8) continue;
        }
        // A file past three times the limit could be neither renamed nor emptied before: it
        // gets no more lines until one of the two works.
        const bool overgrown = file.size_at_open() / 3 > rotate_above;
        if (overgrown && !checked) return false;
        if (!overgrown && !file.write(data)) return false;
        const std::optional<std::uint64_t> size = checked ? file.size() : std::nullopt;
        if (!size) return !overgrown;
        if (*size <= rotate_above) return true;
        // A writer still holding the old file finds at its turn that it was moved.
        const std::error_code why = rename_file(path, rotated);
        if (!why) {
            if (overgrown && attempt < 8) continue;  // its line goes into the new file
            return !overgrown;
        }
        // A viewer that holds either file (or a folder at the rotated name) makes the rename
        // fail for a while: the next lines try again, until the file has grown twice as large.
        if (*size / 2 <= rotate_above) return true;
        std::string restart;
        try {
            if (restart_note != nullptr) restart = restart_note(why.message());
            restart.append(data);
        } catch (...) {
            restart.clear();
        }
        if (!file.empty(path)) return !overgrown;
        return file.write(restart) || !overgrown;
    }
}

}  // namespace zorvex::platform::detail
