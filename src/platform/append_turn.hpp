#pragma once
// Private to the platform room: how appenders of one file take turns, written once for every
// system; each system only tries its lock once.

#include <chrono>
#include <thread>

namespace zorvex::platform::detail {

enum class LockTry {
    taken,
    busy,    // someone else has it: try again
    failed,  // the lock cannot be had at all: write without a turn
};

// Taking turns is bounded: 200 tries, the first 20 a yield apart and the rest 5 ms apart. A
// writer that cannot have its turn soon (another process holding the lock for good) writes
// anyway. `try_lock()` tries once without waiting. True when the turn is taken.
template <class TryLock>
bool take_turn(TryLock try_lock) noexcept {
    for (int attempt = 0; attempt < 200; ++attempt) {
        switch (try_lock()) {
            case LockTry::taken:
                return true;
            case LockTry::failed:
                return false;
            case LockTry::busy:
                break;
        }
        if (attempt < 20) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return false;
}

}  // namespace zorvex::platform::detail
