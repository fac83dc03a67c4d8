/*
 * Holds the process-wide clock and sleeper in two slots, guarded by one mutex and filled with the
 * system's versions on first use. Callers fetch a reference at each use, so a replacement takes
 * effect from the next call. The setters hand back the old object, which the scoped helpers put
 * back when they end.
 */
#include "base/clock.hpp"

namespace tovik {

namespace {

class SystemClock : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

class RealSleeper : public Sleeper {
public:
    // The token's wait reports true on cancellation, while a sleeper reports true for a full
    // pause, hence the negation.
    bool sleep(std::chrono::milliseconds d, const CancellationToken& token) override { return !token.wait_for(d); }
};

std::mutex g_mutex;
std::shared_ptr<Clock>& clock_slot() {
    static std::shared_ptr<Clock> c = std::make_shared<SystemClock>();
    return c;
}
std::shared_ptr<Sleeper>& sleeper_slot() {
    static std::shared_ptr<Sleeper> s = std::make_shared<RealSleeper>();
    return s;
}

}  // namespace

std::int64_t Clock::unix_seconds() const {
    // The cast truncates towards zero: 1999 ms after the epoch gives 1.
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

Clock& clock() {
    std::lock_guard lock(g_mutex);
    // The lock covers only the lookup; the reference is valid only while the slot or another owner
    // keeps the object.
    return *clock_slot();
}

Sleeper& sleeper() {
    std::lock_guard lock(g_mutex);
    return *sleeper_slot();
}

std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c) {
    std::lock_guard lock(g_mutex);
    auto previous = clock_slot();
    clock_slot() = c ? std::move(c) : std::make_shared<SystemClock>();
    return previous;
}

std::shared_ptr<Sleeper> set_sleeper(std::shared_ptr<Sleeper> s) {
    std::lock_guard lock(g_mutex);
    auto previous = sleeper_slot();
    sleeper_slot() = s ? std::move(s) : std::make_shared<RealSleeper>();
    return previous;
}

std::chrono::system_clock::time_point FixedClock::now() const {
    std::lock_guard lock(mutex_);
    return t_;
}
void FixedClock::set(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mutex_);
    t_ = t;
}
void FixedClock::advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    t_ += d;
}

bool RecordingSleeper::sleep(std::chrono::milliseconds d, const CancellationToken& token) {
    // The pause is recorded even when the token is already cancelled.
    std::lock_guard lock(mutex_);
    pauses_.push_back(d);
    return !token.is_cancelled();
}

std::vector<std::chrono::milliseconds> RecordingSleeper::pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

}  // namespace tovik
