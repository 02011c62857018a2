#pragma once
// Whole-file reading as UTF-8 text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvex::config {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// The file's whole content when it can be opened, read and is valid UTF-8; otherwise nothing.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// The same, read into `buffer`, which keeps its memory for the next call: a caller that reads
// large files again and again pays for fresh pages only when a file outgrows the buffer.
// The view points into `buffer`.
std::optional<std::string_view> read_utf8_file(const std::filesystem::path& path,
                                               std::string& buffer);

// Replaces every ill-formed sequence with U+FFFD (one per maximal invalid subpart).
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace zorvex::config
