#pragma once
// Reading a log's entries a window at a time, so that the memory a read takes follows the
// longest entry (with the lines after it up to the next marker), not the size of the log.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "zorvex/platform/system.hpp"

namespace zorvex::watcher {

// How much of a log one window reads beyond what it carries over from the last one.
inline constexpr std::uint64_t kReadWindow = std::uint64_t{4} << 20;

// The last window of a windowed read: `slice.body` runs from offset `from` to the end of the file
// and holds every entry not handed over yet, from its `skip`-th byte on (a marker, or text that
// holds none); the first of them has the index `next_index`. Its views point into the buffer the
// reader filled.
struct LastWindow {
    platform::FileSlice slice;
    std::uint64_t from = 0;
    std::size_t skip = 0;
    std::size_t next_index = 0;
};

// Reads part of a file: `head_bytes` bytes of its start and at most `length` bytes from offset
// `from` (as platform::read_file_slice), or nothing.
using WindowReader = std::function<std::optional<platform::FileSlice>(
    std::uint64_t head_bytes, std::uint64_t from, std::uint64_t length)>;

// Reads a file through `read` in windows of about `window` bytes and hands each entry that is
// followed by another to `on_entry(entry, index)`, as split_play_reports on the whole text
// would give it; the entries of the last window are left to the caller, which gets that window.
// Each window starts at least `keep_tail` bytes before the end of the one before, and is read
// with a head of `keep_tail` bytes. Nothing when a read gives nothing, or `on_entry` returns
// false (the caller is stopping).
std::optional<LastWindow> read_in_windows(
    const WindowReader& read, std::uint64_t window, std::uint64_t keep_tail,
    const std::function<bool(std::string_view, std::size_t)>& on_entry);

}  // namespace zorvex::watcher
