// The sample companion program: started with "start" before init scripts
// run, it accepts connections on the loopback port 44944 until it is ended
// (the installer ends it after the scripts), and never lives longer than two
// minutes, so a run that stops halfway leaves nothing behind for long.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

int main() {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    if (server < 0) return 1;
    const int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(44944));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    if (::listen(server, 16) != 0) return 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
        pollfd waiting{server, POLLIN, 0};
        if (::poll(&waiting, 1, 200) > 0) {
            const int client = ::accept(server, nullptr, nullptr);
            if (client >= 0) ::close(client);
        }
    }
    return 0;
}
