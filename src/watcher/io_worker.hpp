#pragma once
// Runs file system calls on a thread of their own, so that a file on a mount that stops answering
// (a network or cloud folder, a hung FUSE file system) never holds the watcher or a stop: the
// caller waits a bounded time, then goes on without the answer. A thread stuck in such a call is
// abandoned and ends by itself if the call ever returns. Owned by one run; no locking needed by
// its caller.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace zorvex::watcher {

class IoWorker {
  public:
    enum class Outcome {
        done,     // the job ran to its end
        late,     // no answer within the limit: the job is abandoned
        stopped,  // the caller was told to stop meanwhile: the job is abandoned
    };

    IoWorker() = default;
    IoWorker(const IoWorker&) = delete;
    IoWorker& operator=(const IoWorker&) = delete;
    ~IoWorker();

    // Runs `job` on the worker's thread and waits until it has returned, `limit` has passed, or
    // `stopping()` holds (asked every few milliseconds). An abandoned job goes on running: it
    // must own everything it touches. An exception from the job ends the job, never the thread.
    Outcome run(std::function<void()> job, std::chrono::milliseconds limit,
                const std::function<bool()>& stopping);

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> job;
        bool has_job = false;
        bool done = false;
        bool quit = false;
    };

    void abandon();

    std::shared_ptr<Shared> shared_;
};

}  // namespace zorvex::watcher
