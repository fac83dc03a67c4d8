#include "net/transfer_stall.hpp"

#include <mutex>

#include "base/text_format.hpp"

namespace tovik {

namespace {

std::mutex limit_mutex;
TransferStallLimit current_limit;

TransferStallLimit exchange_limit(TransferStallLimit limit) {
    std::lock_guard lock(limit_mutex);
    std::swap(current_limit, limit);
    return limit;
}

}  // namespace

TransferStallLimit transfer_stall_limit() {
    std::lock_guard lock(limit_mutex);
    return current_limit;
}

ScopedTransferStallLimit::ScopedTransferStallLimit(TransferStallLimit limit) : previous_(exchange_limit(limit)) {}

ScopedTransferStallLimit::~ScopedTransferStallLimit() { exchange_limit(previous_); }

TransferStallWatch::TransferStallWatch(TransferStallLimit limit)
    : limit_(limit), window_start_(std::chrono::steady_clock::now()) {}

bool TransferStallWatch::stalled(std::uint64_t moved) {
    const auto now = std::chrono::steady_clock::now();
    if (now - window_start_ < limit_.window) return false;
    if (moved - moved_at_window_start_ < limit_.min_bytes) return true;
    window_start_ = now;
    moved_at_window_start_ = moved;
    return false;
}

std::string TransferStallWatch::description() const {
    return format_text("Transfer stalled: fewer than {} bytes moved in {} ms", limit_.min_bytes, limit_.window.count());
}

}  // namespace tovik
