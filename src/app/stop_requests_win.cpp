// Stop requests on Windows: Ctrl-C, Ctrl-Break, closing the console, logoff and shutdown, all
// delivered to a console control handler that the system runs on a thread of its own. The
// handler only records the request; a thread of ours answers it. For a closing console, a
// logoff or a shutdown the system ends the process as soon as the handler returns, so there the
// handler waits, a few seconds at most, until the program has cleaned up.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "stop_requests.hpp"

namespace zorvex::cli {
namespace {

// The system may still call the handler after the StopRequests is gone, so what it touches
// lives for the whole process.
struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool requested = false;
    bool closing = false;     // the StopRequests is being destroyed
    bool cleaned_up = false;  // ... and has been: a waiting handler may return
};

Shared& shared() {
    static auto* s = new Shared;  // never destroyed: a handler may run during exit
    return *s;
}

std::atomic<int> requests{0};

// Below the five seconds Windows grants a console that is closing before it ends the process.
constexpr std::chrono::milliseconds kCleanupGrace{4500};

BOOL WINAPI on_control(DWORD type) {
    if (requests.fetch_add(1) >= 1) std::_Exit(0);  // asked twice: no more waiting
    Shared& s = shared();
    std::unique_lock lock(s.mutex);
    s.requested = true;
    s.wake.notify_all();
    const bool ends_process =
        type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
    if (ends_process) s.wake.wait_for(lock, kCleanupGrace, [&] { return s.cleaned_up; });
    return TRUE;
}

}  // namespace

struct StopRequests::Impl {
    std::thread waiter;
    bool listening = false;
};

StopRequests::StopRequests(std::function<void()> on_stop) : impl_(std::make_unique<Impl>()) {
    impl_->waiter = std::thread([on_stop = std::move(on_stop)] {
        Shared& s = shared();
        std::unique_lock lock(s.mutex);
        s.wake.wait(lock, [&] { return s.requested || s.closing; });
        if (s.closing) return;
        lock.unlock();
        try {
            if (on_stop) on_stop();
        } catch (...) {
        }
    });
    impl_->listening = ::SetConsoleCtrlHandler(on_control, TRUE) != 0;
}

StopRequests::~StopRequests() {
    Shared& s = shared();
    {
        std::lock_guard lock(s.mutex);
        s.closing = true;
        s.wake.notify_all();
    }
    if (impl_->waiter.joinable()) impl_->waiter.join();
    // From here a request ends the process the usual way. A handler already waiting is released
    // now that everything has been cleaned up.
    if (impl_->listening) ::SetConsoleCtrlHandler(on_control, FALSE);
    std::lock_guard lock(s.mutex);
    s.cleaned_up = true;
    s.wake.notify_all();
}

}  // namespace zorvex::cli
