// The platform layer on Linux and other POSIX systems.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "append_turn.hpp"
#include "file_slice.hpp"
#include "log_rotation.hpp"
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::platform {
namespace {

// An empty variable names no folder, so it counts as unset.
const char* env_value(const char* name) {
    // The pointer belongs to the environment block, so a caller copies the text before anything
    // changes the environment; per_user_dir does so at once.
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

// Closes on every path out, so no early return can leak a descriptor.
class Fd {
  public:
    // Takes ownership. A failed open's -1 is accepted too: callers test get(), and the destructor
    // skips it.
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Closes now and reports whether the close itself succeeded.
    bool close() noexcept {
        // Forgotten before the call, so the destructor does not close it again even when the close
        // fails; by then the number could belong to another open file.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// A write may take fewer bytes than asked, so this goes on from where the last one stopped. After
// a false return part of the data may already be written; an empty buffer succeeds without a call.
bool write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads errno, so it has to run before any other system call can overwrite it.
std::error_code last_error() noexcept {
    return {errno, std::generic_category()};
}

// Asks for huge pages under a large read buffer before its first use: filling 64 MiB of small
// pages costs sixteen thousand page faults, which on a virtual machine outweigh the read itself.
void prefer_huge_pages(char* data, std::size_t size) noexcept {
    // Advice covers whole 2 MiB pages inside the buffer only, so the start rounds up and the end
    // rounds down. A buffer at 3 MiB of 8 MiB length runs to 11 MiB and gets advice for 4 to 10
    // MiB. The result of madvise is ignored because a refusal only leaves the small pages.
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    if (size < 2 * huge) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

// The kernel's link names the running program whatever argv[0] says; without a mounted /proc there
// is no answer.
std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

// The first usable variable wins, APPDATA included on this platform. A relative XDG_CONFIG_HOME
// falls through to HOME, and with nothing usable the caller gets nullopt. The folder is only named
// here, not created.
std::optional<std::filesystem::path> per_user_dir() {
    if (const char* appdata = env_value("APPDATA")) {
        return std::filesystem::path(appdata) / "zorvex-client";
    }
    if (const char* xdg = env_value("XDG_CONFIG_HOME")) {
        std::filesystem::path base(xdg);
        // The XDG rules say a relative value is invalid and must be ignored.
        if (base.is_absolute()) return base / "zorvex-client";
    }
    if (const char* home = env_value("HOME")) {
        return std::filesystem::path(home) / ".config" / "zorvex-client";
    }
    return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) {
    return to_utf8_lossy(path.native());
}

// The bytes are kept as they are, since a POSIX path is a byte string and need not be valid UTF-8.
std::filesystem::path path_from_text(std::string_view text) {
    return std::string(text);
}

// Nothing to rewrite here; the Windows counterpart turns paths into their long form.
std::filesystem::path system_path(const std::filesystem::path& path) {
    return path;
}

std::vector<std::filesystem::path> list_folder(const std::filesystem::path& dir,
                                               std::error_code& error) {
    std::vector<std::filesystem::path> entries;
    error.clear();
    std::filesystem::directory_iterator it(dir, error);
    if (error) return entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        entries.push_back(it->path());
    }
    // Only a folder that cannot be opened is reported. A failure partway through ends the walk and
    // is cleared here, so the caller gets the entries read so far with no error.
    error.clear();
    return entries;
}

std::optional<std::uint64_t> query_file_size(const std::filesystem::path& path,
                                             std::error_code& error) {
    error.clear();
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    return size;
}

// stat follows links, so the answer describes the target. Nothing is opened, so a FIFO cannot
// block the call.
std::optional<FileMeta> query_file_meta(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = last_error();
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = std::make_error_code(std::errc::not_supported);
        return std::nullopt;
    }
    FileMeta meta;
    meta.size = static_cast<std::uint64_t>(st.st_size);
    // Nanoseconds since 1970: 2 s and 5 ns become 2,000,000,005. Windows fills this field with
    // FILETIME ticks instead, so values compare only within one platform.
    meta.modified =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // Device and inode together identify the file, so a different file moved onto the name shows
    // up even with equal size and time. The Windows version puts the creation time in `made`.
    meta.made = static_cast<std::uint64_t>(st.st_dev);
    meta.index = static_cast<std::uint64_t>(st.st_ino);
    return meta;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    // Starts at 1 to leave out the program's name.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

std::optional<FileSlice> read_file_slice(const std::filesystem::path& path,
                                         std::uint64_t head_bytes, std::uint64_t from,
                                         ReadBuffer& buffer, std::uint64_t max_bytes,
                                         ReadFailure* failure, std::uint64_t body_limit) noexcept {
    using detail::read_failed;
    // O_NONBLOCK: opening a FIFO that has no writer would otherwise wait forever.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return read_failed(failure, ReadFailure::Kind::cannot_open, last_error());
    struct stat st {};
    // Asks the open descriptor, not the path, so the checks and the reads concern the same file
    // even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        return read_failed(failure, ReadFailure::Kind::read_failed, last_error());
    }
    if (S_ISDIR(st.st_mode)) return read_failed(failure, ReadFailure::Kind::folder);
    if (!S_ISREG(st.st_mode)) return read_failed(failure, ReadFailure::Kind::not_regular);
    // The size is a snapshot: bytes appended after this point are not counted in it.
    const detail::OpenedFile file{
        static_cast<std::uint64_t>(st.st_size),
        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
    // pread takes its offset with each call, so no shared file position has to be kept. It may
    // return less than `want`, and 0 at the end of the file; on nullopt errno still holds the
    // cause for last_error.
    auto read_some = [&fd](char* out, std::uint64_t offset,
                           std::uint64_t want) -> std::optional<std::uint64_t> {
        for (;;) {
            const ssize_t n =
                ::pread(fd.get(), out, static_cast<std::size_t>(want), static_cast<off_t>(offset));
            if (n >= 0) return static_cast<std::uint64_t>(n);
            if (errno != EINTR) return std::nullopt;
        }
    };
    return detail::read_slice(file, head_bytes, from, buffer, max_bytes, failure, read_some,
                              last_error, prefer_huge_pages, body_limit);
}

// O_APPEND makes each write go to the current end of the file, and a missing file is created.
bool append_to_file(const std::filesystem::path& path, std::string_view data,
                    bool* refused_link) noexcept {
    // No link is followed: one put there would have our lines written into whatever it names.
    Fd fd(::open(path.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0644));
    if (fd.get() < 0) {
        // The flag is only ever set, never cleared, so the caller has to start it at false.
        if (errno == ELOOP && refused_link != nullptr) *refused_link = true;
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return write_all(fd.get(), data.data(), data.size());
}

// lstat looks at the name itself, so a link to a missing target still counts, while a missing name
// gives false.
bool is_link(const std::filesystem::path& path) noexcept {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::error_code rename_file(const std::filesystem::path& from,
                            const std::filesystem::path& to) noexcept {
    // An existing file at `to` is replaced in one step; a move to another file system fails with
    // an error instead of copying.
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return last_error();
}

namespace {

// The log as append_rotating (log_rotation.hpp) takes it. Appenders take turns through a lock
// on the file itself, which the close gives back.
class LogFile {
  public:
    explicit LogFile(const std::filesystem::path& path) noexcept
        : fd_(::open(path.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                     0644)) {
        if (fd_.get() < 0) {
            // A failed open leaves opened_ false, and link_ tells a refused link from other
            // failures.
            link_ = errno == ELOOP;
            return;
        }
        // at_open_ is kept as the file's identity and starting size; still_at and size_at_open
        // depend on it.
        opened_ = ::fstat(fd_.get(), &at_open_) == 0 && S_ISREG(at_open_.st_mode);
    }
    bool opened() const noexcept { return opened_; }
    bool refused_link() const noexcept { return link_; }
    std::uint64_t size_at_open() const noexcept {
        return static_cast<std::uint64_t>(at_open_.st_size);
    }
    bool take_turn() noexcept {
        // Each try returns at once, so the waiting is left to detail::take_turn. An interrupted
        // try counts as busy, not as a failure.
        return detail::take_turn([fd = fd_.get()] {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return detail::LockTry::taken;
            if (errno == EWOULDBLOCK || errno == EINTR) return detail::LockTry::busy;
            return detail::LockTry::failed;
        });
    }
    bool still_at(const std::filesystem::path& path) const noexcept {
        // Another process may have renamed the log since it was opened, and writes here would then
        // land in the renamed file. A link now at the name has an inode of its own and does not
        // match.
        struct stat now {};
        return ::lstat(path.c_str(), &now) == 0 && now.st_dev == at_open_.st_dev &&
               now.st_ino == at_open_.st_ino;
    }
    bool write(std::string_view data) noexcept {
        return write_all(fd_.get(), data.data(), data.size());
    }
    std::optional<std::uint64_t> size() const noexcept {
        // Asked anew, because other appenders may have grown the file since it was opened.
        struct stat now {};
        if (::fstat(fd_.get(), &now) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(now.st_size);
    }
    // Appending writes go to the new end, which is then the start.
    bool empty(const std::filesystem::path&) noexcept { return ::ftruncate(fd_.get(), 0) == 0; }

  private:
    Fd fd_;
    struct stat at_open_ {};
    bool opened_ = false;
    bool link_ = false;
};

}  // namespace

bool append_to_log(const std::filesystem::path& path, std::string_view data,
                   std::uint64_t rotate_above, LogRestartNote restart_note,
                   bool* refused_link) noexcept {
    return detail::append_rotating<LogFile>(path, data, rotate_above, restart_note, refused_link);
}

bool create_private_file(const std::filesystem::path& path, std::string_view data) noexcept {
    // O_EXCL fails on any existing name, even a link, so nothing is overwritten. The owner-only
    // mode applies from creation, leaving no moment with wider rights. Returning on failure here
    // also keeps the unlink below from removing a file this call did not make.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    // On the disk before it is closed: a file renamed into place after a crash is whole.
    const bool ok =
        write_all(fd.get(), data.data(), data.size()) && ::fsync(fd.get()) == 0 && fd.close();
    // A half-written copy would be read first on every later start.
    if (!ok) ::unlink(path.c_str());
    return ok;
}

void write_stderr(std::string_view text) noexcept {
    (void)write_all(STDERR_FILENO, text.data(), text.size());
}

bool write_stdout(std::string_view data) noexcept {
    return write_all(STDOUT_FILENO, data.data(), data.size());
}

bool random_bytes(std::span<unsigned char> out) noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may deliver fewer bytes than asked, so the loop continues behind the ones it
        // has. On false the front of `out` may already be filled, and the caller must not use it.
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::tm local_time(std::time_t t) noexcept {
    std::tm local{};
    // A time whose year does not fit gives an all-zero tm, recognisable by its day of the month,
    // 0. localtime_r fills our own struct, so threads do not share a result.
    if (::localtime_r(&t, &local) == nullptr) return std::tm{};
    return local;
}

}  // namespace zorvex::platform
