#include "platform/hidden_prompt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <span>

#include "files/posix_file.hpp"
#include "platform/interrupt_catcher.hpp"

namespace tovik::platform {

namespace {

// Turns echo off (the Enter key still moves to a new line) and puts the
// former settings back when it ends.
class EchoOff {
public:
    EchoOff(int fd, const termios& saved) : fd_(fd), saved_(saved) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        quiet.c_lflag |= ECHONL;
        ok_ = ::tcsetattr(fd, TCSANOW, &quiet) == 0;
    }
    ~EchoOff() {
        if (ok_) ::tcsetattr(fd_, TCSANOW, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_;
    termios saved_;
    bool ok_ = false;
};

std::unexpected<Error> os_failure() { return fail(Error::from_errno(errno)); }

Result<void> show(int fd, std::string_view text) {
    return write_all(fd, text);
}

// Waits until the terminal has input or one of the caught signals arrives.
Result<void> wait_for_input(int fd, const InterruptCatcher& catcher) {
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        int ready = ::ppoll(&entry, 1, nullptr, &catcher.wait_mask());
        if (catcher.interrupted()) return fail("operation interrupted");
        if (ready > 0) return {};
        if (ready < 0 && errno != EINTR) return os_failure();
    }
}

Result<std::string> read_line(int fd, const InterruptCatcher& catcher) {
    std::string line;
    char buffer[256];
    for (;;) {
        if (auto waited = wait_for_input(fd, catcher); !waited) return std::unexpected(waited.error());
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return os_failure();
        }
        if (n == 0) {
            explicit_bzero(line.data(), line.size());
            return fail("unexpected end of input");
        }
        std::string_view chunk(buffer, static_cast<size_t>(n));
        size_t end = chunk.find('\n');
        line.append(chunk.substr(0, end));
        explicit_bzero(buffer, sizeof buffer);
        if (end != std::string_view::npos) break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// One line from a pipe or a file: up to the first line end (removed, with a
// carriage return before it) or the end of the input when a line was begun.
// Read byte by byte, so that nothing after the line is taken from the input.
Result<std::string> read_piped_line(int fd) {
    std::string line;
    char ch = 0;
    for (;;) {
        ssize_t n = ::read(fd, &ch, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            explicit_bzero(line.data(), line.size());
            return fail(Error::from_errno(err));
        }
        if (n == 0) {
            if (line.empty()) return fail("unexpected end of input");
            break;
        }
        if (ch == '\n') break;
        line.push_back(ch);
        // One byte more may be the carriage return of a "\r\n" line end.
        if (line.size() > max_piped_secret_bytes + 1 || (line.size() > max_piped_secret_bytes && ch != '\r')) {
            explicit_bzero(line.data(), line.size());
            return fail("input line too long");
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

Result<std::string> read_secret_value(std::string_view prompt) {
    if (::isatty(STDIN_FILENO) == 0) return read_piped_line(STDIN_FILENO);
    return prompt_hidden_value(prompt);
}

Result<std::string> prompt_hidden_value(std::string_view prompt) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return os_failure();
    UniqueFd terminal(fd);

    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return os_failure();
    InterruptCatcher catcher;
    Result<std::string> line;
    {
        EchoOff echo_off(fd, saved);
        if (!echo_off.ok()) return os_failure();
        if (auto shown = show(fd, prompt); !shown) return std::unexpected(shown.error());
        line = read_line(fd, catcher);
    }
    // The typed line ending was not shown when the input ended without one.
    if (!line) (void)show(fd, "\n");
    return line;
}

}  // namespace tovik::platform
