// Waiting for something the tests' own servers and children do (a file
// written, a process ended): polls a condition until it holds, bounded only by
// the test's own time limit, so that a loaded machine never fails a test that
// a quiet one passes. Checks that something does not happen keep short
// windows of their own.
#pragma once

#include <chrono>
#include <thread>

namespace tovik::testing {

// The time CTest gives each test: the only bound of a wait for an event.
inline constexpr std::chrono::seconds test_time_limit{300};

template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds limit = test_time_limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tovik::testing
