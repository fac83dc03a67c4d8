// Whether a call that might wait for ever (on a FIFO, say) returns in time.
// When it does not, the test lets it go (by opening the FIFO's other end, for
// instance), so that a broken build fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <future>

#include "support/wait_for.hpp"

namespace tovik::testing {

// Runs `call` on a thread of its own; true when it returned within `limit`
// (by default the test's own time limit: a loaded machine may be slow to
// run it). Otherwise `release` is run and the call is waited for before false.
template <class Call, class Release>
bool returns_within(Call call, Release release, std::chrono::seconds limit = test_time_limit) {
    auto done = std::async(std::launch::async, std::move(call));
    if (done.wait_for(limit) == std::future_status::ready) return true;
    release();
    done.wait();
    return false;
}

}  // namespace tovik::testing
