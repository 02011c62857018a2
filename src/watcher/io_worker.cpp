#include "io_worker.hpp"

#include <exception>
#include <system_error>
#include <thread>

namespace zorvex::watcher {
namespace {

using namespace std::chrono_literals;

// How often a wait looks at the stop.
constexpr auto kStopPoll = 10ms;

}  // namespace

IoWorker::~IoWorker() {
    abandon();
}

void IoWorker::abandon() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
        shared_->changed.notify_all();
    }
    shared_.reset();
}

IoWorker::Outcome IoWorker::run(std::function<void()> job, std::chrono::milliseconds limit,
                                const std::function<bool()>& stopping) {
    if (!shared_) {
        auto shared = std::make_shared<Shared>();
        try {
            // The thread owns its share: it outlives this worker when a call holds it.
            std::thread([shared] {
                std::unique_lock lock(shared->mutex);
                for (;;) {
                    shared->changed.wait(lock, [&] { return shared->has_job || shared->quit; });
                    if (!shared->has_job) return;
                    std::function<void()> work = std::move(shared->job);
                    shared->has_job = false;
                    lock.unlock();
                    try {
                        work();
                    } catch (...) {
                        // Nothing leaves the thread; the caller finds no answer in the job.
                    }
                    work = nullptr;
                    lock.lock();
                    shared->done = true;
                    shared->changed.notify_all();
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the call is made here, unbounded, rather than not at all.
            try {
                job();
            } catch (...) {
                // As on the thread: the caller finds no answer in the job.
            }
            return Outcome::done;
        }
        shared_ = std::move(shared);
    }
    std::unique_lock lock(shared_->mutex);
    shared_->job = std::move(job);
    shared_->has_job = true;
    shared_->done = false;
    shared_->changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!shared_->done) {
        if (stopping() || std::chrono::steady_clock::now() >= deadline) {
            const bool stop = stopping();
            lock.unlock();
            abandon();
            return stop ? Outcome::stopped : Outcome::late;
        }
        shared_->changed.wait_for(lock, kStopPoll);
    }
    return Outcome::done;
}

}  // namespace zorvex::watcher
