#pragma once
// What differs between platforms, behind one contract: where the program and the user's settings
// live, bounded reads of regular files, appending a line, the standard error stream and the
// local clock. One implementation file per platform; any thread may call; nothing throws.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorvex::platform {

// Absolute path of the running executable, or nothing.
std::optional<std::filesystem::path> executable_path();

// The per-user settings folder: $APPDATA/zorvex-client where APPDATA is set; elsewhere than
// Windows $XDG_CONFIG_HOME/zorvex-client or ~/.config/zorvex-client; nothing when none is known.
std::optional<std::filesystem::path> per_user_dir();

// A path as UTF-8 text for messages, in the platform's usual display form; what cannot be
// represented becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path that UTF-8 `text` names (a setting, an argument). Where paths are UTF-16, text that
// is not valid UTF-8 becomes U+FFFD.
std::filesystem::path path_from_text(std::string_view text);

// The form of `path` that the system's calls take whatever its length and whatever its names.
// On Windows an absolute path (or one relative to the working folder) becomes \\?\C:\... or
// \\?\UNC\server\share\...: past 260 characters it still works, and a name such as CON.log or
// one that ends in a dot or a space means that very file, not a device or a shorter name.
// Elsewhere, and for a path already in that form, the path as it is. Only for system calls:
// path_text shows it without the prefix.
std::filesystem::path system_path(const std::filesystem::path& path);

// The entries of folder `dir` (not recursing), in the order the system gives them, each as
// `dir` joined with its name; "." and ".." left out. An entry that cannot be read ends the
// listing, keeping what came before. On failure `error` says why and the list is empty.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& dir,
                                               std::error_code& error);

// The size of the file at `path` in bytes, whatever the length of the path; on failure nothing,
// and `error` says why.
std::optional<std::uint64_t> query_file_size(const std::filesystem::path& path,
                                             std::error_code& error);

// What the system tells of a file from its name alone, without opening it for reading: enough to
// tell that a log is as it was when last read, at no cost of reading it.
struct FileMeta {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // the last write, in the system's own units
    // Which file this is: the device and inode number where the system has them; on Windows,
    // where that needs an open handle, the time the file was made.
    std::uint64_t made = 0;
    std::uint64_t index = 0;
    bool operator==(const FileMeta&) const = default;
};

// The metadata of the regular file at `path`, following links as query_file_size does; on
// failure (a folder or another kind of file included) nothing, and `error` says why.
std::optional<FileMeta> query_file_meta(const std::filesystem::path& path, std::error_code& error);

// The program's arguments after the program's name, as UTF-8 text, whatever the system's code
// page. `argc` and `argv` are main's.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Memory to read files into, kept from one read to the next. Unlike a string it is never
// filled with zeros first: a large log costs one pass over its pages, not two.
class ReadBuffer {
  public:
    // Room for `size` bytes, keeping the memory when it is large enough already. Throws
    // std::bad_alloc when it cannot be had.
    char* prepare(std::size_t size) {
        if (size > capacity_) {
            data_.reset();
            capacity_ = 0;
            data_.reset(new char[size]);
            capacity_ = size;
        }
        return data_.get();
    }
    std::size_t capacity() const noexcept { return capacity_; }
    // Gives the memory back.
    void release() noexcept {
        data_.reset();
        capacity_ = 0;
    }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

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
// programs may keep the file open for writing, renaming or deleting meanwhile. The view points
// into `buffer`. On failure `failure` (may be null) says why.
std::optional<std::string_view> read_regular_file(const std::filesystem::path& path,
                                                  ReadBuffer& buffer, std::uint64_t max_bytes,
                                                  ReadFailure* failure = nullptr) noexcept;

// Which file an open handle is, on its volume: two names for one file share it, and a file
// deleted and made again usually does not.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Part of a regular file, read through one open of it.
struct FileSlice {
    FileIdentity identity;
    std::uint64_t size = 0;  // the file's size when it was opened
    std::string_view head;   // its first bytes, up to `from`
    std::string_view body;   // from `from` to the size taken at the open (shorter if cut meanwhile)
};

// Reads, with the same rules and sharing as read_regular_file, the first `head_bytes` bytes of
// the regular file at `path` (never past `from`) and everything from offset `from` to its end,
// so that a caller following a growing file reads only what is new and a check of what it read
// before. A file larger than `max_bytes` is refused whole. Both views point into `buffer`. At
// most `body_limit` bytes are read from `from`, so a large file can be read a window at a time.
std::optional<FileSlice> read_file_slice(const std::filesystem::path& path,
                                         std::uint64_t head_bytes, std::uint64_t from,
                                         ReadBuffer& buffer, std::uint64_t max_bytes,
                                         ReadFailure* failure = nullptr,
                                         std::uint64_t body_limit = UINT64_MAX) noexcept;

// Appends `data` with one write to the file at `path`, creating it when missing, while other
// programs may read, write, rename or delete it. Never blocks on a FIFO or a device: only a
// regular file is written. A link at `path` (a symbolic link, a reparse point) is never
// followed: nothing is written and `refused_link` (may be null) is set. False when nothing was
// written.
bool append_to_file(const std::filesystem::path& path, std::string_view data,
                    bool* refused_link = nullptr) noexcept;

// Whether `path` itself is a link (a symbolic link, a junction, any reparse point), whatever it
// names and even when that is missing. False when nothing is there or it cannot be told.
bool is_link(const std::filesystem::path& path) noexcept;

// Renames the file (or folder) at `from` to `to`, replacing a file there, whatever the length of
// the paths. On failure the system's own reason, so that a file another program holds is named as
// such.
std::error_code rename_file(const std::filesystem::path& from,
                            const std::filesystem::path& to) noexcept;

// The line that opens a log begun anew because it could not be renamed for `reason`.
using LogRestartNote = std::string (*)(std::string_view reason);

// Appends `data` to the log at `path` as append_to_file does, and once that leaves the file
// larger than `rotate_above` bytes, renames it to `path` + ".1" (replacing an older one), so
// the next append starts a new file. Any number of threads and processes may append at once:
// they take turns, each `data` lands whole in exactly one file, and a file is renamed only by
// the writer that has just made sure it is still the one at `path`, so a fresh file is never
// renamed over the full one. A writer that cannot have its turn soon still appends, but does
// not rename. A rename that fails (a viewer holding the file, a folder at `path` + ".1") is
// tried again at the next append; once the file passes twice `rotate_above` that way, it is
// emptied and starts anew with `restart_note` (may be null) and `data`; a file past three times
// `rotate_above` that could be neither renamed nor emptied gets nothing more, so the log never
// grows without bound. A link at `path` (a symbolic link, a reparse point) is never followed:
// nothing is written and `refused_link` (may be null) is set. False when nothing was written.
bool append_to_log(const std::filesystem::path& path, std::string_view data,
                   std::uint64_t rotate_above, LogRestartNote restart_note = nullptr,
                   bool* refused_link = nullptr) noexcept;

// Creates `path` only if nothing is there yet, so a file made meanwhile by someone else is never
// overwritten, readable by its owner only, and fills it with `data`, flushed to the disk before
// it is closed. A half-written file is removed. False when the file was not made.
bool create_private_file(const std::filesystem::path& path, std::string_view data) noexcept;

// Writes `text` (UTF-8) to the standard error stream in one write where the platform allows.
// Failures, and a stream that is not connected, are ignored.
void write_stderr(std::string_view text) noexcept;

// Writes `data` to standard output, all of it, as bytes: no line-end translation. A console
// shows it as UTF-8 text. False on failure.
bool write_stdout(std::string_view data) noexcept;

// Fills `out` from the system's cryptographic random source. False when it cannot.
bool random_bytes(std::span<unsigned char> out) noexcept;

// The local wall-clock time for `t`, in the system's time zone; all zero when unknown.
std::tm local_time(std::time_t t) noexcept;

}  // namespace zorvex::platform
