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
#include "zorvex/platform/system.hpp"
#include "zorvex/platform/text_file.hpp"

namespace zorvex::platform {
namespace {

// An empty variable names no folder, so it counts as unset.
const char* env_value(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

// Closes on every path out, so no early return can leak a descriptor.
class Fd {
  public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Closes now and reports whether the close itself succeeded.
    bool close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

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

std::error_code last_error() noexcept {
    return {errno, std::generic_category()};
}

// Asks for huge pages under a large read buffer before its first use: filling 64 MiB of small
// pages costs sixteen thousand page faults, which on a virtual machine outweigh the read itself.
void prefer_huge_pages(char* data, std::size_t size) noexcept {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    if (size < 2 * huge) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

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

std::filesystem::path path_from_text(std::string_view text) {
    return std::string(text);
}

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
    meta.modified =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    meta.made = static_cast<std::uint64_t>(st.st_dev);
    meta.index = static_cast<std::uint64_t>(st.st_ino);
    return meta;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    std::vector<std::string> args;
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
    if (::fstat(fd.get(), &st) != 0) {
        return read_failed(failure, ReadFailure::Kind::read_failed, last_error());
    }
    if (S_ISDIR(st.st_mode)) return read_failed(failure, ReadFailure::Kind::folder);
    if (!S_ISREG(st.st_mode)) return read_failed(failure, ReadFailure::Kind::not_regular);
    const detail::OpenedFile file{
        static_cast<std::uint64_t>(st.st_size),
        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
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

bool append_to_file(const std::filesystem::path& path, std::string_view data) noexcept {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0644));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return write_all(fd.get(), data.data(), data.size());
}

namespace {

// Appenders of the log take turns through a lock on the file itself.
bool take_turn(int fd) noexcept {
    return detail::take_turn([fd] {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return detail::LockTry::taken;
        if (errno == EWOULDBLOCK || errno == EINTR) return detail::LockTry::busy;
        return detail::LockTry::failed;
    });
}

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool append_to_log(const std::filesystem::path& path, std::string_view data,
                   std::uint64_t rotate_above, LogRestartNote restart_note,
                   bool* refused_link) noexcept {
    std::string rotated;
    try {
        rotated = path.native() + ".1";
    } catch (...) {
        return false;
    }
    for (int attempt = 0;; ++attempt) {
        // No link is followed: a log put there as a link would write our lines into whatever
        // file it names.
        Fd fd(::open(path.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                     0644));
        if (fd.get() < 0) {
            if (errno == ELOOP && refused_link != nullptr) *refused_link = true;
            return false;
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
        bool checked = false;
        if (take_turn(fd.get())) {
            // Another writer may have renamed the file between our open and our turn; its line
            // belongs in the new file at the path, which a new open creates. Only a writer that
            // has checked the file under its lock may rename it, so a fresh file is never
            // renamed over the full one.
            struct stat now {};
            checked = ::lstat(path.c_str(), &now) == 0 && same_file(now, opened);
            if (!checked && attempt < 8) continue;
        }
        // A file past three times the limit could be neither renamed nor emptied before: it
        // gets no more lines until one of the two works.
        const bool overgrown = static_cast<std::uint64_t>(opened.st_size) / 3 > rotate_above;
        if (overgrown && !checked) return false;
        if (!overgrown && !write_all(fd.get(), data.data(), data.size())) return false;
        struct stat written {};
        if (!checked || ::fstat(fd.get(), &written) != 0) return !overgrown;
        const auto size = static_cast<std::uint64_t>(written.st_size);
        if (size <= rotate_above) return true;
        // A writer still holding the old file finds at its turn that it was moved.
        if (::rename(path.c_str(), rotated.c_str()) == 0) {
            if (overgrown && attempt < 8) continue;  // its line goes into the new file
            return !overgrown;
        }
        const std::error_code why = last_error();
        if (size / 2 <= rotate_above) return true;  // perhaps it works at the next line
        std::string restart;
        try {
            if (restart_note != nullptr) restart = restart_note(why.message());
            restart.append(data);
        } catch (...) {
            restart.clear();
        }
        if (::ftruncate(fd.get(), 0) != 0) return !overgrown;
        return write_all(fd.get(), restart.data(), restart.size()) || !overgrown;
    }
}

bool create_private_file(const std::filesystem::path& path, std::string_view data) noexcept {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    const bool ok = write_all(fd.get(), data.data(), data.size()) && fd.close();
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
    if (::localtime_r(&t, &local) == nullptr) return std::tm{};
    return local;
}

}  // namespace zorvex::platform
