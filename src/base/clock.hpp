// Time and waiting, injectable so tests neither wait nor depend on the date.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/cancellation.hpp"

namespace tovik {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Seconds since the Unix epoch.
    std::int64_t unix_seconds() const;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Waits for `d` unless `token` is cancelled first; false when cancelled.
    virtual bool sleep(std::chrono::milliseconds d, const CancellationToken& token) = 0;
    bool sleep(std::chrono::milliseconds d) { return sleep(d, CancellationToken::none()); }
};

// The process-wide clock and sleeper (the system's by default).
Clock& clock();
Sleeper& sleeper();
std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c);       // nullptr restores the system clock
std::shared_ptr<Sleeper> set_sleeper(std::shared_ptr<Sleeper> s);  // nullptr restores the real sleeper

// Test doubles.
class FixedClock : public Clock {
public:
    explicit FixedClock(std::chrono::system_clock::time_point t) : t_(t) {}
    std::chrono::system_clock::time_point now() const override;
    void set(std::chrono::system_clock::time_point t);
    void advance(std::chrono::milliseconds d);

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point t_;
};

// Records every requested pause and returns at once.
class RecordingSleeper : public Sleeper {
public:
    bool sleep(std::chrono::milliseconds d, const CancellationToken& token) override;
    std::vector<std::chrono::milliseconds> pauses() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
};

// Installs test doubles for the life of a scope.
class ScopedSleeper {
public:
    explicit ScopedSleeper(std::shared_ptr<Sleeper> s) : previous_(set_sleeper(std::move(s))) {}
    ~ScopedSleeper() { set_sleeper(previous_); }
    ScopedSleeper(const ScopedSleeper&) = delete;
    ScopedSleeper& operator=(const ScopedSleeper&) = delete;

private:
    std::shared_ptr<Sleeper> previous_;
};

class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> c) : previous_(set_clock(std::move(c))) {}
    ~ScopedClock() { set_clock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

}  // namespace tovik
