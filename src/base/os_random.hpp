// Bytes from the operating system's random source.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace tovik {

// Fills `bytes` from the kernel's random source: its system call, else its
// device "/dev/urandom" (a sandbox may refuse the call). Fails when neither
// answers.
Result<void> fill_from_os_random(std::span<std::uint8_t> bytes);

// Fills `bytes` with bytes not expected to come again, in this process or in
// another: from the kernel's random source when it answers, else from a mix
// of the time, the process id and a count of the calls. For names that only
// have to differ, never for secrets. Never fails.
void fill_unrepeated(std::span<std::uint8_t> bytes);

// What `fill_from_os_random` reads: the kernel's source, or a stand-in that
// tests put in place for a scope.
using OsRandomSource = Result<void> (*)(std::span<std::uint8_t>);

// Puts `source` in place (none puts the kernel's back); returns the one before.
OsRandomSource set_os_random_source(OsRandomSource source);

class ScopedOsRandomSource {
public:
    explicit ScopedOsRandomSource(OsRandomSource source) : previous_(set_os_random_source(source)) {}
    ~ScopedOsRandomSource() { set_os_random_source(previous_); }
    ScopedOsRandomSource(const ScopedOsRandomSource&) = delete;
    ScopedOsRandomSource& operator=(const ScopedOsRandomSource&) = delete;

private:
    OsRandomSource previous_;
};

}  // namespace tovik
