// The rule that ends a stalled transfer: one that has moved fewer than 1 KiB
// in the last 30 s has failed, whether the peer trickles or says nothing at
// all, so that the attempt goes through the caller's retry schedule instead
// of holding the command for hours. The 30 s are the last ones, whenever they
// end: a transfer that moved a lot and then nothing more fails 30 s after its
// last byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace tovik {

struct TransferStallLimit {
    std::chrono::milliseconds window{30000};
    std::uint64_t min_bytes = 1024;
};

// The limit transfers get when they start (the rule above unless a test set another).
TransferStallLimit transfer_stall_limit();

// Sets the limit of the transfers that start while it lives.
class ScopedTransferStallLimit {
public:
    explicit ScopedTransferStallLimit(TransferStallLimit limit);
    ~ScopedTransferStallLimit();
    ScopedTransferStallLimit(const ScopedTransferStallLimit&) = delete;
    ScopedTransferStallLimit& operator=(const ScopedTransferStallLimit&) = delete;

private:
    TransferStallLimit previous_;
};

// Watches one transfer: asked with the bytes moved so far, it says whether
// a whole window went by in which fewer than the limit's bytes moved.
class TransferStallWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit TransferStallWatch(TransferStallLimit limit = transfer_stall_limit(), Clock::time_point start = Clock::now());
    bool stalled(std::uint64_t moved) { return stalled(moved, Clock::now()); }
    // The same at a given moment (never earlier than the one asked before).
    bool stalled(std::uint64_t moved, Clock::time_point now);
    // "Transfer stalled: fewer than {} bytes moved in {} ms".
    std::string description() const;

private:
    struct Progress {
        Clock::time_point at;
        std::uint64_t moved = 0;
    };

    TransferStallLimit limit_;
    // When the count of bytes moved rose, from the start on, keeping only the
    // rises within the last `min_bytes` bytes: the first of them is when the
    // bytes that the last window must beat began to arrive. At most
    // `min_bytes` entries, whatever the transfer's length.
    std::deque<Progress> rises_;
};

}  // namespace tovik
