/*
 * Relays TCP connections between clients and a store on the loopback interface and counts the
 * bytes that come back from the store. The constructor opens the listening socket and starts one
 * thread, which polls all sockets, accepts clients and copies data both ways. That thread alone
 * changes the connection list while it runs; the destructor stops and joins it before closing the
 * sockets.
 */
#include "support/counting_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tovik::testing {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

// Writes all of `data`; false when the peer has gone.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

CountingProxy::CountingProxy(const std::string& upstream) {
    const auto colon = upstream.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("no port in " + upstream);
    upstream_port_ = std::stoi(upstream.substr(colon + 1));
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free port, and getsockname then writes the chosen one back
    // into `addr`.
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed here.
        if (listen_fd_ >= 0) ::close(listen_fd_);
        throw std::runtime_error("the counting proxy cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { relay(); });
}

CountingProxy::~CountingProxy() {
    stopping_ = true;
    thread_.join();
    for (const auto& [client, upstream] : connections_) {
        ::close(client);
        ::close(upstream);
    }
    ::close(listen_fd_);
}

void CountingProxy::accept_client() {
    const int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) return;
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = loopback(upstream_port_);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (upstream >= 0) ::close(upstream);
        ::close(client);
        return;
    }
    connections_.emplace_back(client, upstream);
}

// One thread relays every connection both ways; a connection ends when
// either side closes it.
void CountingProxy::relay() {
    char buffer[64 * 1024];
    while (!stopping_) {
        std::vector<pollfd> watched{{listen_fd_, POLLIN, 0}};
        for (const auto& [client, upstream] : connections_) {
            watched.push_back({client, POLLIN, 0});
            watched.push_back({upstream, POLLIN, 0});
        }
        // The 50 ms timeout bounds how long an idle relay takes to notice `stopping_`, and so how
        // long the destructor waits.
        if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
        if (watched[0].revents & POLLIN) accept_client();
        std::vector<std::pair<int, int>> open;
        // The bound comes from `watched`, since accept_client may just have lengthened
        // `connections_`. Two connections give five entries: the listener at 0, then pairs at 1
        // and 3.
        for (std::size_t i = 0; i < (watched.size() - 1) / 2; ++i) {
            const auto [client, upstream] = connections_[i];
            bool alive = true;
            for (const bool from_client : {true, false}) {
                const pollfd& p = watched[1 + 2 * i + (from_client ? 0 : 1)];
                // Hang-ups and errors also lead to recv, whose result of 0 or less marks the
                // connection as finished.
                if (!alive || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::recv(p.fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    alive = false;
                    continue;
                }
                if (!from_client) from_upstream_ += static_cast<std::uint64_t>(got);
                alive = write_all(from_client ? upstream : client, buffer, static_cast<std::size_t>(got));
            }
            if (alive) {
                open.emplace_back(client, upstream);
            } else {
                ::close(client);
                ::close(upstream);
            }
        }
        // Connections accepted in this round were not watched yet: they stay.
        for (std::size_t i = (watched.size() - 1) / 2; i < connections_.size(); ++i) open.push_back(connections_[i]);
        connections_ = std::move(open);
    }
}

}  // namespace tovik::testing
