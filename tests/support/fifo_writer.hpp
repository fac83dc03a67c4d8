// A FIFO whose writer keeps coming back: each time a reader opens it, the
// writer opens its end and closes it again, so a reader that waits for a
// writer is let go (and reads an empty file) instead of waiting for ever.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tovik::testing {

class FifoWriter {
public:
    explicit FifoWriter(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_.string());
        writer_ = std::thread([this] {
            while (!stop_) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
                if (fd >= 0) ::close(fd);
            }
        });
    }
    ~FifoWriter() {
        stop_ = true;
        // A reader of our own lets a writer that waits in open() go; it stays
        // open until the writer has seen the stop.
        const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_.join();
        if (reader >= 0) ::close(reader);
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

private:
    std::filesystem::path path_;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

}  // namespace tovik::testing
