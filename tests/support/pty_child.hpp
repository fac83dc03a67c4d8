// Runs a piece of code, or a program, in a child process whose controlling
// terminal is a fresh pseudo-terminal, and lets the test type into it and read
// what the terminal shows.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/wait_for.hpp"

namespace tovik::testing {

class PtyChild {
public:
    // `body` runs in the child; its result is the child's exit code.
    explicit PtyChild(const std::function<int()>& body) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) ::_exit(body());
    }
    // Runs `argv` in the child.
    explicit PtyChild(const std::vector<std::string>& argv)
        : PtyChild([&argv]() {
              std::vector<char*> args;
              for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
              args.push_back(nullptr);
              ::execv(args[0], args.data());
              return 127;
          }) {}
    ~PtyChild() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads what the terminal shows until `needle` has appeared; false once
    // the child has closed the terminal without it (or the test's time is up).
    bool wait_for(std::string_view needle, std::chrono::seconds timeout = test_time_limit) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (shown_.find(needle) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    void type(std::string_view text) {
        while (!text.empty()) {
            ssize_t n = ::write(master_, text.data(), text.size());
            if (n <= 0) return;
            text.remove_prefix(static_cast<size_t>(n));
        }
    }

    // Reads what the terminal shows until the child has ended (or closed the
    // terminal) and returns its exit status as from waitpid.
    int wait() {
        int status = 0;
        while (!closed_) {
            if (read_some(100) || closed_) continue;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                while (read_some(0)) {
                }
                reaped_ = true;
                return status;
            }
        }
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

    // Everything the terminal has shown so far.
    const std::string& shown() const { return shown_; }

private:
    bool read_some(int timeout_ms) {
        pollfd entry{master_, POLLIN, 0};
        if (::poll(&entry, 1, timeout_ms) <= 0) return false;
        char buffer[512];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            closed_ = true;  // EIO once the child has closed the terminal
            return false;
        }
        shown_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    bool closed_ = false;
    std::string shown_;
};

}  // namespace tovik::testing
