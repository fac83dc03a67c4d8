// A local HTTP server for the transfer benchmarks, run in a child process so
// that its work is not counted in the measured program's time or memory.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tovik::bench {

// Forks a server on a free loopback port; `add_routes(server)` installs its
// handlers in the child. Returns the child's pid and sets `port`.
template <class AddRoutes>
pid_t serve_in_child(AddRoutes add_routes, int& port) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        httplib::Server server;
        add_routes(server);
        int p = server.bind_to_any_port("127.0.0.1");
        if (::write(fds[1], &p, sizeof p) != sizeof p) std::_Exit(1);
        ::close(fds[1]);
        server.listen_after_bind();
        std::_Exit(0);
    }
    ::close(fds[1]);
    if (::read(fds[0], &port, sizeof port) != sizeof port) std::abort();
    ::close(fds[0]);
    return pid;
}

// Streams `length` bytes of the open file `fd`, from `start`, as the body.
inline void send_file_range(httplib::Response& res, int fd, std::uint64_t start, std::uint64_t length,
                            bool close_when_done) {
    res.set_content_provider(
        length, "application/octet-stream",
        [fd, start](size_t offset, size_t want, httplib::DataSink& sink) {
            static thread_local std::string buf(1 << 20, '\0');
            ssize_t n = ::pread(fd, buf.data(), std::min(want, buf.size()), static_cast<off_t>(start + offset));
            if (n <= 0) return false;
            sink.write(buf.data(), static_cast<size_t>(n));
            return true;
        },
        [fd, close_when_done](bool) {
            if (close_when_done) ::close(fd);
        });
}

}  // namespace tovik::bench
