// Stop requests on POSIX systems: SIGINT and SIGTERM. The handler only writes a byte to a pipe;
// a thread of ours reads it and answers. A handler, unlike sigwait, works whichever thread the
// system picks, including threads that libraries start before main with the signals unblocked.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "stop_requests.hpp"

namespace zorvex::cli {
namespace {

int wake_fd = -1;  // the pipe's write end, for the handler
std::atomic<int> requests{0};

void on_signal(int) {
    const int saved = errno;
    if (requests.fetch_add(1) >= 1) _exit(0);  // asked twice: no more waiting
    const char byte = 's';
    (void)!::write(wake_fd, &byte, 1);
    errno = saved;
}

}  // namespace

struct StopRequests::Impl {
    int pipe_fds[2] = {-1, -1};
    std::atomic<bool> closing{false};
    std::thread waiter;
    struct sigaction old_int {
    }, old_term{};
};

StopRequests::StopRequests(std::function<void()> on_stop) : impl_(std::make_unique<Impl>()) {
    if (::pipe2(impl_->pipe_fds, O_CLOEXEC) != 0) return;  // no way to listen: signals stay fatal
    wake_fd = impl_->pipe_fds[1];
    impl_->waiter = std::thread([impl = impl_.get(), on_stop = std::move(on_stop)] {
        for (;;) {
            char byte = 0;
            const ssize_t n = ::read(impl->pipe_fds[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || impl->closing.load()) return;
            try {
                if (on_stop) on_stop();
            } catch (...) {
            }
        }
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &impl_->old_int);
    sigaction(SIGTERM, &action, &impl_->old_term);
}

StopRequests::~StopRequests() {
    if (!impl_->waiter.joinable()) return;
    impl_->closing.store(true);
    const char byte = 'c';
    (void)!::write(impl_->pipe_fds[1], &byte, 1);
    impl_->waiter.join();
    // From here a signal ends the process the usual way; the pipe stays open for a handler that
    // may still be running on another thread.
    sigaction(SIGINT, &impl_->old_int, nullptr);
    sigaction(SIGTERM, &impl_->old_term, nullptr);
}

}  // namespace zorvex::cli
