// The stall rule at chosen moments: a transfer has stalled once a whole
// window went by in which fewer than the limit's bytes moved, measured back
// from the moment asked, not from the last time it was asked.
#include "net/transfer_stall.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovik {
namespace {

using namespace std::chrono_literals;
using Clock = TransferStallWatch::Clock;

TEST(TransferStallWatch, StallsOnceAWholeWindowHeldFewerThanTheLimitsBytes) {
    struct Probe {
        std::chrono::milliseconds at;  // since the start
        std::uint64_t moved;           // bytes moved so far
        bool stalled;
    };
    struct Case {
        const char* name;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"nothing at all", {{29s, 0, false}, {30s, 0, true}}},
        {"a trickle below the limit", {{10s, 300, false}, {20s, 600, false}, {30s, 900, true}}},
        {"a steady flow", {{10s, 5000, false}, {30s, 10000, false}, {59s, 20000, false}, {89s, 30000, false}}},
        // Data moved, then nothing more: 30 s after the last byte, though a
        // window that began before it had enough.
        {"silence after data", {{1s, 100000, false}, {30s, 100000, false}, {31s, 100000, true}}},
        {"silence after data, asked rarely", {{29s, 100000, false}, {58s, 100000, false}, {59s, 100000, true}}},
        // The bytes that count are the last ones: a trickle after a burst is not enough.
        {"a trickle after a burst",
         {{1s, 100000, false}, {20s, 100500, false}, {30s, 100900, false}, {31s, 100900, true}}},
        {"a burst that resets the window", {{29s, 100, false}, {30s, 2000, false}, {59s, 2000, false}, {60s, 2000, true}}},
    };
    const auto start = Clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferStallWatch watch({30s, 1024}, start);
        for (const auto& probe : c.probes)
            EXPECT_EQ(watch.stalled(probe.moved, start + probe.at), probe.stalled) << "at " << probe.at.count() << " ms";
    }
}

}  // namespace
}  // namespace tovik
