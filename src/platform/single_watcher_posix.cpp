// The one-watcher lock on POSIX systems: flock on a file of our own, which the kernel drops when
// the last descriptor of it closes, so with the process.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "single_watcher_lock.hpp"

namespace zorvex::platform::detail {

LockOutcome lock_for_process_life(const std::filesystem::path& file, LockHandle* kept) noexcept {
    // Close-on-exec: the browser or anything else the program starts must not inherit the lock
    // and keep it after we end. No link is followed, and a FIFO put there never blocks the open.
    const int fd = ::open(file.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return LockOutcome::link;
        if (error == EISDIR) return LockOutcome::folder;
        // A FIFO without a reader, a device: the open fails without saying what it is.
        struct stat there {};
        if (::lstat(file.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
            return S_ISDIR(there.st_mode)   ? LockOutcome::folder
                   : S_ISLNK(there.st_mode) ? LockOutcome::link
                                            : LockOutcome::not_regular;
        }
        return LockOutcome::unusable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return LockOutcome::unusable;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return LockOutcome::not_regular;
    }
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        if (kept != nullptr) kept->value = fd;
        return LockOutcome::taken;  // the descriptor stays open until the process ends
    }
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? LockOutcome::held : LockOutcome::unusable;
}

bool lock_still_named(const std::filesystem::path& file, const LockHandle& kept) noexcept {
    struct stat held {};
    struct stat named {};
    if (kept.value < 0 || ::fstat(static_cast<int>(kept.value), &held) != 0) return false;
    if (::lstat(file.c_str(), &named) != 0) return false;
    return S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

void drop_lock(LockHandle& kept) noexcept {
    if (kept.value >= 0) ::close(static_cast<int>(kept.value));
    kept.value = -1;
}

}  // namespace zorvex::platform::detail
