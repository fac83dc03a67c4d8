// Bytes from the operating system's random source.
#pragma once

#include <cstdint>
#include <span>

namespace tovik {

// Fills `bytes` from the kernel's random source. There is no weaker
// fallback: when the source is unavailable the process ends with a message.
void fill_from_os_random(std::span<std::uint8_t> bytes);

}  // namespace tovik
