// A cancellation token shared between the party that may stop work (a time
// limit, a closing window) and the transfers and waits that honour it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tovik {

class CancellationToken {
public:
    CancellationToken() : state_(std::make_shared<State>()) {}

    void cancel() const;
    bool is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

    // Waits until the token is cancelled or the time has passed; true when cancelled.
    bool wait_for(std::chrono::nanoseconds d) const;

    // A token that is never cancelled, for callers that do not need one.
    static const CancellationToken& none();

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::mutex mutex;
        std::condition_variable cv;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tovik
