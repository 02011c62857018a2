#include "ui_thread.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace zorvex::shell::win32 {

namespace {

using Task = std::function<void()>;

struct Queue {
    std::mutex mutex;
    std::deque<Task> tasks;
    HWND window = nullptr;
    DWORD thread = 0;
    bool closed = false;
    bool wake_pending = false;  // a kRunTasksMessage is on its way
};

Queue& queue() {
    static Queue q;
    return q;
}

void run_guarded(const Task& task) noexcept {
    try {
        task();
    } catch (...) {
        // A failed task must not take the message loop down with it.
    }
}

}  // namespace

void post_to_ui(std::function<void()> task) {
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    if (q.closed) return;
    if (q.window != nullptr && ::GetCurrentThreadId() == q.thread) {
        lock.unlock();
        run_guarded(task);
        return;
    }
    q.tasks.push_back(std::move(task));
    // One message per batch: the window runs everything queued when it gets it, so the
    // thread's message queue cannot fill up however much the workers post. Should the post fail
    // all the same, the next task tries again.
    if (!q.wake_pending && q.window != nullptr) {
        q.wake_pending = ::PostMessageW(q.window, kRunTasksMessage, 0, 0) != FALSE;
    }
}

void bind_ui_thread(HWND window) {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.window = window;
    q.thread = ::GetCurrentThreadId();
    q.closed = false;
    if (!q.tasks.empty()) q.wake_pending = ::PostMessageW(window, kRunTasksMessage, 0, 0) != FALSE;
}

void unbind_ui_thread() {
    std::deque<Task> dropped;
    {
        Queue& q = queue();
        std::lock_guard lock(q.mutex);
        q.window = nullptr;
        q.closed = true;
        dropped.swap(q.tasks);
    }
    // Destroyed outside the lock: a task's captures may post in their destructors.
}

void run_ui_tasks() noexcept {
    std::deque<Task> batch;
    {
        Queue& q = queue();
        std::lock_guard lock(q.mutex);
        batch.swap(q.tasks);
        q.wake_pending = false;
    }
    for (const Task& task : batch) run_guarded(task);
}

}  // namespace zorvex::shell::win32
