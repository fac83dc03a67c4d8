/*
 * Probes a port by starting a non-blocking connect and waiting in poll until it settles or the
 * time is up. A failure at any step gives the same answer as a closed port: false.
 */
#include "platform/tcp_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "files/posix_file.hpp"

namespace tovik::platform {

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout) {
    UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket_fd.valid()) return false;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS) return false;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{socket_fd.get(), POLLOUT, 0};
        // The wait is measured against a fixed deadline, so signals cannot stretch it: with 250 ms
        // allowed and 100 ms gone, 150 remain. Clamped at 0 because poll takes a negative timeout
        // as endless.
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count() > 0 ? left.count() : 0));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // A socket also turns writable when its connect fails; SO_ERROR tells the two apart.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
        return error == 0;
    }
}

}  // namespace tovik::platform
