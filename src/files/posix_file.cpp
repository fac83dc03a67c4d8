/*
 * Opens, reads, writes and flushes files through raw descriptors, turning errno into an Error as
 * soon as a call fails. The open functions hand back a UniqueFd that owns the descriptor; the read
 * and write loops borrow its number and never close it. A writer that must learn of late errors
 * ends with close(), because the destructor drops them.
 */
#include "files/posix_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text_format.hpp"
#include "files/path_display.hpp"

namespace tovik {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> UniqueFd::close() {
    // Ownership goes first, so even after a failed close the destructor cannot close the number
    // again, when it may already belong to another file.
    int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(Error::from_errno(errno));
    return {};
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(Error::from_errno(errno));
    return UniqueFd(fd);
}

Result<UniqueFd> open_for_reading_without_waiting(const std::filesystem::path& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(Error::from_errno(errno));
    // Owned before the fcntl calls, so the descriptor is closed if either fails.
    UniqueFd file(fd);
    // The reads that follow wait as usual (for the disk, or for a writer that came).
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(Error::from_errno(errno));
    return file;
}

Result<UniqueFd> create_file_no_follow(const std::filesystem::path& path, mode_t mode) {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(Error::from_errno(errno));
    return UniqueFd(fd);
}

Result<UniqueFd> open_user_file_for_writing(const std::filesystem::path& path, int flags, mode_t mode) {
    const auto not_regular = [&] {
        // Both refusals carry ENXIO, whether the open failed or the type check below did.
        return fail(Error(format_text("不是普通文件: {}", display_path(path))).set_detail("os_error", ENXIO));
    };
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, mode);
    while (fd < 0 && errno == EINTR);
    // A FIFO that no one reads refuses a writer that does not wait.
    if (fd < 0) return errno == ENXIO ? not_regular() : fail(Error::from_errno(errno));
    UniqueFd file(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return fail(Error::from_errno(errno));
    // A device, or a FIFO with a reader, opens without error, so the type is checked on the
    // descriptor itself.
    if (!S_ISREG(opened.st_mode)) return not_regular();
    // A regular file writes the same either way; the writes may wait for the disk.
    const int status = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the status flags as a whole; starting from the current ones keeps an
    // O_APPEND the caller passed.
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return fail(Error::from_errno(errno));
    return file;
}

Result<std::size_t> read_some(int fd, std::span<unsigned char> buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(Error::from_errno(errno));
    }
}

Result<std::size_t> read_up_to(int fd, std::span<unsigned char> buffer) {
    std::size_t filled = 0;
    // With room for 10 bytes, reads of 6 and 4 return 10; a 6-byte file gives 6, then 0, and
    // returns 6. An error discards the count of bytes already read.
    while (filled < buffer.size()) {
        auto n = read_some(fd, buffer.subspan(filled));
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) break;
        filled += *n;
    }
    return filled;
}

Result<void> write_all(int fd, std::span<const unsigned char> data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::from_errno(errno));
        }
        // No progress on non-empty data would repeat for ever, and errno is not set here, so EIO
        // stands in.
        if (n == 0) return fail(Error::from_errno(EIO));
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> write_all(int fd, std::string_view text) {
    return write_all(fd, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

Result<void> sync_file(const std::filesystem::path& path) {
    auto fd = open_for_reading(path);
    if (!fd) return fail(std::move(fd.error()));
    if (::fsync(fd->get()) != 0) return fail(Error::from_errno(errno));
    return fd->close();
}

void sync_folder(const std::filesystem::path& folder) {
    // The parent path of a bare file name is empty and means the current folder.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

Result<std::uint64_t> file_size_of(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return fail(Error::from_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace tovik
