#pragma once
// How the user or the system asks a program without a window to end: SIGINT and SIGTERM on
// POSIX systems; Ctrl-C, Ctrl-Break, closing the console and shutdown on Windows.

#include <functional>
#include <memory>

namespace zorvex::cli {

class StopRequests {
  public:
    // Make one, early. From then on the first request calls `on_stop` on a thread of its own; a
    // second one ends the process at once with status 0.
    explicit StopRequests(std::function<void()> on_stop);
    // Stops listening; where the platform holds the process open until the request is answered
    // (a closing console), it is released here, so destroy this last.
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorvex::cli
