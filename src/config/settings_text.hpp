#pragma once
// Private to the config library: the bytes of a settings file as UTF-8 text. Notepad and
// PowerShell write the file as UTF-8 with or without a byte-order mark, or as UTF-16 with one.

#include <string>
#include <string_view>

#include "zorvex/platform/result.hpp"

namespace zorvex::config::detail {

// UTF-8 without its byte-order mark, or UTF-16 (LE or BE, told by its mark) turned into UTF-8.
// The error is one line for "bad watcher.config.json at {path}: {error}".
Result<std::string> settings_text(std::string_view bytes);

}  // namespace zorvex::config::detail
