// The rule that ends a stalled transfer: one that moves fewer than 1 KiB in
// 30 s has failed, whether the peer trickles or says nothing at all, so that
// the attempt goes through the caller's retry schedule instead of holding
// the command for hours.
#pragma once

#include <chrono>
#include <cstdint>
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
// the last window went by with fewer than the limit's bytes.
class TransferStallWatch {
public:
    explicit TransferStallWatch(TransferStallLimit limit = transfer_stall_limit());
    bool stalled(std::uint64_t moved);
    // "Transfer stalled: fewer than {} bytes moved in {} ms".
    std::string description() const;

private:
    TransferStallLimit limit_;
    std::chrono::steady_clock::time_point window_start_;
    std::uint64_t moved_at_window_start_ = 0;
};

}  // namespace tovik
