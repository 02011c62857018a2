#pragma once
// What the watcher makes of a failed upload, and how long it waits before trying again.

#include <chrono>
#include <cstdint>
#include <functional>

#include "zorvex/backend/backend_error.hpp"

namespace zorvex::watcher {

enum class UploadFailure {
    retry_later,     // may succeed later: no reply, a time-out, 408, 429 or 5xx
    already_stored,  // the backend holds a document with the race's id: it is delivered
    refused,         // any other refusal: the settings must change first
};
UploadFailure classify(const backend::BackendError& error);

inline constexpr std::chrono::seconds kFirstRetry{5};
inline constexpr std::chrono::seconds kLongestRetry{300};
// A Retry-After beyond this is not waited for whole.
inline constexpr std::chrono::seconds kLongestRetryAfter{900};
// A race that fails while the backend takes others steps aside: it is tried again after its own
// wait, which doubles from kOwnFirstRetry to kOwnLongestRetry, and after kSetAsideAfter such
// failures (about 50 minutes) it is set aside until the next start.
inline constexpr std::chrono::seconds kOwnFirstRetry{10};
inline constexpr std::chrono::seconds kOwnLongestRetry{900};
inline constexpr unsigned kSetAsideAfter = 10;
// The wait after a race's `own_failures`-th failure of its own (at least 1).
std::chrono::seconds own_retry_delay(unsigned own_failures);

// Races waiting for a retry, at most; past it the oldest is left for the next start.
inline constexpr std::size_t kMaxWaitingRaces = 10'000;

// Waits that double from kFirstRetry to kLongestRetry, each drawn between its half and its whole
// so that many players' programs do not come back at the same moment.
class Backoff {
  public:
    using Random = std::function<double()>;  // uniform in [0, 1)
    explicit Backoff(Random random = nullptr);
    // The wait after one more failure in a row; `retry_after` (0: none) is the server's own
    // ask, honoured within [1 s, kLongestRetryAfter].
    std::chrono::seconds after_failure(std::chrono::seconds retry_after = {});
    void reset() { failures_ = 0; }

  private:
    Random random_;
    std::uint32_t failures_ = 0;
};

}  // namespace zorvex::watcher
