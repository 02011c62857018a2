#include "zorvex/watcher/delivery.hpp"

#include <algorithm>
#include <random>

namespace zorvex::watcher {

UploadFailure classify(const backend::BackendError& error) {
    // A 2xx that showed nothing stored (a proxy's answer) may pass once the backend is back.
    if (error.status == 0 || error.timed_out || error.unconfirmed || error.status == 408 ||
        error.status == 429 || (error.status >= 500 && error.status <= 599)) {
        return UploadFailure::retry_later;
    }
    // The collection API says document, the table API row. Appwrite writes a row in one insert
    // and names the first unique key it breaks: the id's own key, declared with the table, comes
    // before any index, so a race sent again meets *_already_exists; the same race stored
    // earlier under another id (an id the server picked) meets the raceKey index instead,
    // *_unique_constraint_violation. Either way the race is there.
    if (error.status == 409 &&
        (error.type == "document_already_exists" || error.type == "row_already_exists" ||
         error.type == "document_unique_constraint_violation" ||
         error.type == "row_unique_constraint_violation")) {
        return UploadFailure::already_stored;
    }
    return UploadFailure::refused;
}

std::chrono::seconds own_retry_delay(unsigned own_failures) {
    const unsigned doublings = std::min(std::max(own_failures, 1u) - 1, 16u);
    return std::min(kOwnFirstRetry * (std::int64_t{1} << doublings), kOwnLongestRetry);
}

Backoff::Backoff(Random random) : random_(std::move(random)) {
    if (!random_) {
        random_ = [engine = std::minstd_rand(std::random_device{}())]() mutable {
            return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
        };
    }
}

std::chrono::seconds Backoff::after_failure(std::chrono::seconds retry_after) {
    const std::uint32_t doublings = std::min<std::uint32_t>(failures_, 16);
    ++failures_;
    if (retry_after > std::chrono::seconds::zero()) {
        return std::clamp(retry_after, std::chrono::seconds(1), kLongestRetryAfter);
    }
    const auto whole = std::min(kFirstRetry * (std::int64_t{1} << doublings), kLongestRetry);
    const double share = 0.5 + 0.5 * random_();
    return std::max(std::chrono::seconds(1),
                    std::chrono::seconds(static_cast<std::int64_t>(
                        static_cast<double>(whole.count()) * share + 0.5)));
}

}  // namespace zorvex::watcher
