// Waiting for something a detached process does: polls a condition until it
// holds or a generous limit passes (the limit only ends a broken test).
#pragma once

#include <chrono>
#include <thread>

namespace tovik::testing {

template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tovik::testing
