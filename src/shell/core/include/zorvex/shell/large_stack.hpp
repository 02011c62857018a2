#pragma once
// Runs work on a thread of its own with a given stack size and waits for it.

#include <cstddef>
#include <functional>

#include "zorvex/platform/result.hpp"

namespace zorvex::shell {

inline constexpr std::size_t kStartupStackBytes = 8u << 20;

// Fails (with the system's words) only when the thread cannot be created; `work` must not throw.
Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace zorvex::shell
