// Asking whether a local TCP port accepts connections.
#pragma once

#include <chrono>
#include <cstdint>

namespace tovik::platform {

// True when a TCP connection to 127.0.0.1 on `port` opens within `timeout`;
// the connection is closed again at once.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tovik::platform
