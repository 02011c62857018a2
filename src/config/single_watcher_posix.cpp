// The one-watcher lock on POSIX systems: flock on a file of our own, which the kernel drops when
// the last descriptor of it closes, so with the process.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "single_watcher_lock.hpp"

namespace zorvex::config::detail {

LockOutcome lock_for_process_life(const std::filesystem::path& file) noexcept {
    // Close-on-exec: the browser or anything else the program starts must not inherit the lock
    // and keep it after we end. No link is followed, and a FIFO put there never blocks the open.
    const int fd = ::open(file.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return LockOutcome::unusable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return LockOutcome::unusable;
    }
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return LockOutcome::taken;  // the descriptor stays open until the process ends
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? LockOutcome::held : LockOutcome::unusable;
}

}  // namespace zorvex::config::detail
