// What the benchmarks share: measuring a program or a piece of work in a child
// process (wall time, the child's processor time and its own peak memory), and a local HTTP server
// run in a child so that its work is not counted with the measured program.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovik::bench {

struct ChildRun {
    double seconds = 0;
    long max_rss_kib = 0;
    bool ok = false;
    double cpu_seconds = 0;  // user and system time of the child and what it waited for
};

namespace detail {
template <class InChild>
ChildRun measure_child(InChild in_child) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) in_child();
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {s, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0,
            cpu(usage.ru_utime) + cpu(usage.ru_stime)};
}
}  // namespace detail

// The middle value of a set of timings (the mean of the two middle ones for an even count).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program (looked up in PATH) and measures it.
inline ChildRun run_program_measured(const std::vector<std::string>& argv, bool silence_stdout = false) {
    return detail::measure_child([&] {
        if (silence_stdout) ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    });
}

// Runs `work` (returning success) in a forked child and measures it.
template <class Work>
ChildRun run_forked_measured(Work work) {
    return detail::measure_child([&] { std::_Exit(work() ? 0 : 1); });
}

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

// Points the effective store settings at a local server through the
// environment: bucket "b", a bench key pair, no settings file.
inline void use_local_store(const std::string& endpoint, const std::string& work_dir) {
    ::setenv("TOVIK_S3_ENDPOINT", endpoint.c_str(), 1);
    ::setenv("TOVIK_S3_BUCKET", "b", 1);
    ::setenv("TOVIK_S3_ACCESS_KEY", "AKIDBENCH", 1);
    ::setenv("TOVIK_S3_SECRET_KEY", "bench-secret", 1);
    ::setenv("TOVIK_CONFIG", (work_dir + "/none.toml").c_str(), 1);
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
