/*
 * Copies of a token share one state, so cancelling through one wakes the waits on all.
 */
#include "base/cancellation.hpp"

namespace tovik {

void CancellationToken::cancel() const {
    {
        // Storing under the mutex keeps a waiter from missing the wake-up between its check and
        // its sleep.
        std::lock_guard lock(state_->mutex);
        state_->cancelled.store(true, std::memory_order_release);
    }
    state_->cv.notify_all();
}

bool CancellationToken::wait_for(std::chrono::nanoseconds d) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, d, [&] { return state_->cancelled.load(std::memory_order_acquire); });
}

const CancellationToken& CancellationToken::none() {
    static const CancellationToken token;
    return token;
}

}  // namespace tovik
