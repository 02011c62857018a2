#pragma once
// Whole-file reading as UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvex/platform/system.hpp"

namespace zorvex::platform {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// The whole regular file, when it can be read (see read_regular_file) and is valid UTF-8.
// The view points into `buffer`, which keeps its memory for the next call: a caller that reads
// large files again and again pays for fresh pages only when a file outgrows the buffer.
std::optional<std::string_view> read_utf8_file(const std::filesystem::path& path,
                                               ReadBuffer& buffer, std::uint64_t max_bytes,
                                               ReadFailure* failure = nullptr) noexcept;

// The same, into a string of its own.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path,
                                          std::uint64_t max_bytes, ReadFailure* failure = nullptr);

// Text fit to be shown or logged: control characters other than tab (C0, DEL and the C1 range),
// and the format characters that reorder or hide text (the direction marks, embeddings,
// overrides and isolates, U+2028 and U+2029, invisible spaces and operators, tag characters),
// are written as \u001b, \u202e and the like (\U000e0041 past U+FFFF), so a value from outside
// can neither forge a line, send an escape sequence, nor make "\u202eexe.live" read as
// "evil.exe". Bytes that are not UTF-8 are left as they are. The one escape for every text that
// leaves the program: the debug log, stderr, notifications, events.
std::string escape_controls(std::string_view text);

// Which characters a check counts as control characters. C0 (U+0000 to U+001F) and DEL are
// bytes in any text that keeps ASCII: what splits a line, a header or a value apart. The C1
// controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8) count too once the text is read as UTF-8:
// some terminals act on U+009B as on ESC [.
enum class Controls { c0_and_del, c0_del_and_c1 };

// How many bytes the control character that starts at text[at] takes (1, or 2 for C1), or 0
// when none starts there. `at` is within `text`. The one test of every place that refuses,
// replaces or escapes control characters.
constexpr std::size_t control_length(std::string_view text, std::size_t at,
                                     Controls which) noexcept {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (which == Controls::c0_and_del || c != 0xC2 || at + 1 >= text.size()) return 0;
    const auto next = static_cast<unsigned char>(text[at + 1]);
    return next >= 0x80 && next <= 0x9F ? 2 : 0;
}

// How many bytes at the end of `bytes` begin a character that is not complete yet (0 to 3): what
// a writer may still be writing, rather than a fault.
std::size_t incomplete_utf8_tail(std::string_view bytes) noexcept;

// Well-formed UTF-8 as it stands, or the text with every ill-formed sequence replaced.
std::string to_utf8_text(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD (one per maximal invalid subpart).
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace zorvex::platform
