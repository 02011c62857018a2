#pragma once
// Files compiled into the program: the page, the bridge scripts, the capability file, the icon.

#include <cstddef>
#include <span>
#include <string_view>

namespace zorvex::shell {

struct EmbeddedFile {
    const char* name;  // "index.html", "main.js", "capabilities/main.json", ...
    const unsigned char* data;
    std::size_t size;

    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Every embedded file, in a fixed order. The data live for the whole process.
std::span<const EmbeddedFile> embedded_files();

// The embedded file of that name, or nullptr.
const EmbeddedFile* find_embedded(std::string_view name);

}  // namespace zorvex::shell
