#include "zorvex/watcher/log_window.hpp"

#include <algorithm>

#include "entry_scan.hpp"
#include "zorvex/watcher/play_report.hpp"

namespace zorvex::watcher {

std::optional<LastWindow> read_in_windows(
    const WindowReader& read, std::uint64_t window, std::uint64_t keep_tail,
    const std::function<bool(std::string_view, std::size_t)>& on_entry) {
    std::uint64_t from = 0;
    // Where the text not handed over yet begins: at a marker once one was seen.
    std::uint64_t pending = 0;
    std::uint64_t length = window;
    std::size_t index = 0;
    std::optional<platform::FileIdentity> first;
    for (;;) {
        auto slice = read(keep_tail, from, length);
        if (!slice) return std::nullopt;
        // Replaced between two windows: what was handed up belongs to another file, so the
        // caller reads the new one whole at its next scan.
        if (!first) first = slice->identity;
        if (slice->identity != *first || from > slice->size) return std::nullopt;
        const std::string_view body = slice->body;
        const std::uint64_t end = from + body.size();
        if (end >= slice->size || body.size() < length) {
            return LastWindow{*slice, from, static_cast<std::size_t>(pending - from), index};
        }
        const std::string_view text = body.substr(static_cast<std::size_t>(pending - from));
        const auto entries = split_play_reports(text);
        if (entries.empty()) {
            // Text before any marker; a marker may be cut by the window's end.
            pending =
                std::max(pending, end - std::min<std::uint64_t>(end, scan::kMarker.size() - 1));
        } else {
            for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
                if (!on_entry(entries[i], index++)) return std::nullopt;
            }
            // The last one may go on past this window: it is read again whole with the next.
            pending = from + static_cast<std::uint64_t>(entries.back().data() - body.data()) -
                      scan::kMarker.size();
        }
        const std::uint64_t next = std::min(pending, end - std::min(end, keep_tail));
        length = end - next + window;
        from = next;
    }
}

}  // namespace zorvex::watcher
