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

TransferStallWatch::TransferStallWatch(TransferStallLimit limit, Clock::time_point start)
    : limit_(limit), rises_{Progress{start, 0}} {}

bool TransferStallWatch::stalled(std::uint64_t moved, Clock::time_point now) {
    if (moved > rises_.back().moved) rises_.push_back({now, moved});
    // Fewer than `min_bytes` moved in the window that ends now exactly when
    // the count had already passed `moved - min_bytes` at its start: when the
    // first rise above that mark is a whole window old.
    while (!rises_.empty() && rises_.front().moved + limit_.min_bytes <= moved) rises_.pop_front();
    if (rises_.empty()) {
        // No limit on bytes: only the latest rise counts.
        rises_.push_back({now, moved});
        return false;
    }
    return now - rises_.front().at >= limit_.window;
}

std::string TransferStallWatch::description() const {
    return format_text("Transfer stalled: fewer than {} bytes moved in {} ms", limit_.min_bytes, limit_.window.count());
}

}  // namespace tovik
