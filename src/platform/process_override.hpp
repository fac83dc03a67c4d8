// Process-wide stand-ins that tests put in place for a while: a guarded slot
// for the value and a scope that sets it and puts the previous one back.
#pragma once

#include <mutex>
#include <utility>

namespace tovik::platform {

template <class T>
class OverrideSlot {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Stores `value`; returns the value stored before.
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// Calls `Set` with a value for the life of the scope, then with what it returned.
template <class T, T (*Set)(T)>
class ScopedOverride {
public:
    explicit ScopedOverride(T value) : previous_(Set(std::move(value))) {}
    ~ScopedOverride() { Set(std::move(previous_)); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    T previous_;
};

}  // namespace tovik::platform
