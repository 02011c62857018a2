#pragma once
// What differs between platforms, behind one contract: where the program and the user's settings
// live, bounded reads of regular files, appending a line, the standard error stream and the
// local clock. One implementation file per platform; any thread may call; nothing throws.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zorvex::config {

// Absolute path of the running executable, or nothing.
std::optional<std::filesystem::path> executable_path();

// The per-user settings folder: $APPDATA/zorvex-client where APPDATA is set; elsewhere than
// Windows $XDG_CONFIG_HOME/zorvex-client or ~/.config/zorvex-client; nothing when none is known.
std::optional<std::filesystem::path> per_user_dir();

// A path as UTF-8 text for messages, in the platform's usual display form; what cannot be
// represented becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Why a bounded read gave nothing.
struct ReadFailure {
    enum class Kind {
        cannot_open,
        folder,
        not_regular,
        too_large,
        read_failed,
        out_of_memory,
        not_utf8,
    };
    Kind kind = Kind::cannot_open;
    std::error_code error;  // the system's code for cannot_open and read_failed
};

// One line for a message, e.g. "No such file or directory" or "not a regular file".
std::string describe(const ReadFailure& failure);

// Reads the whole regular file at `path` into `buffer` and returns a view of it. Opening never
// blocks: a FIFO, a device or a folder is refused, not waited on. The size is taken once when
// the file is opened and the read stops there, so a file that grows meanwhile yields what it held
// then. A file larger than `max_bytes`, or one whose buffer cannot be had, is refused. Other
// programs may keep the file open for writing, renaming or deleting meanwhile. `buffer` keeps
// its memory for the next call. On failure `failure` (may be null) says why.
std::optional<std::string_view> read_regular_file(const std::filesystem::path& path,
                                                  std::string& buffer, std::uint64_t max_bytes,
                                                  ReadFailure* failure = nullptr) noexcept;

// Appends `data` with one write to the file at `path`, creating it when missing, while other
// programs may read, write, rename or delete it. Never blocks on a FIFO or a device: only a
// regular file is written. False when nothing was written.
bool append_to_file(const std::filesystem::path& path, std::string_view data) noexcept;

// Creates `path` only if nothing is there yet, so a file made meanwhile by someone else is never
// overwritten, readable by its owner only, and fills it with `data`. A half-written file is
// removed. False when the file was not made.
bool create_private_file(const std::filesystem::path& path, std::string_view data) noexcept;

// Writes `text` (UTF-8) to the standard error stream in one write where the platform allows.
// Failures, and a stream that is not connected, are ignored.
void write_stderr(std::string_view text) noexcept;

// Writes `data` to standard output, all of it; false on failure.
bool write_stdout(std::string_view data) noexcept;

// The local wall-clock time for `t`, in the system's time zone; all zero when unknown.
std::tm local_time(std::time_t t) noexcept;

}  // namespace zorvex::config
