// Sockets of the tests' own servers on the loopback address.
#pragma once

#include <string_view>

namespace tovik::testing {

struct LoopbackListener {
    int fd = -1;
    int port = 0;
};

// A listening socket on 127.0.0.1 at a free port; throws std::runtime_error,
// naming `server`, when there is none.
LoopbackListener listen_on_loopback(std::string_view server);

// A connection to 127.0.0.1:port, or -1.
int connect_loopback(int port);

}  // namespace tovik::testing
