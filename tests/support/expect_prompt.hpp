#pragma once
// For tests that put a FIFO where a file is expected: the code under test must not wait on it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

namespace zorvex::testing {

// Runs `action` and fails if it is still waiting after a while; then opens the FIFO for both
// ends, which releases a reader or writer stuck in open, so the test can end either way.
template <class Action>
void expect_prompt(const std::filesystem::path& fifo, Action action) {
    auto done = std::async(std::launch::async, action);
    const bool prompt = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!prompt) std::fstream release(fifo, std::ios::in | std::ios::out);
    done.get();
    EXPECT_TRUE(prompt) << "blocked on " << fifo;
}

}  // namespace zorvex::testing
