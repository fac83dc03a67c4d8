/*
 * Supplies request bodies from memory or from a file, in a form that can be read more than once.
 * payload_sha256() runs over the whole body and leaves it at its start, then read() hands out
 * pieces until it returns 0, and rewind() allows another pass. Both kinds keep a position that
 * these calls share, so hashing in the middle of a transfer would restart it.
 */
#include "store/s3_request_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "integrity/sha256.hpp"

namespace tovik {

namespace {

S3Error io_failure(std::string_view what, int errnum) {
    return make_s3_error(S3FailureKind::io_error, std::string(what) + ": " + std::strerror(errnum));
}

constexpr std::size_t hash_buffer_size = 1 << 20;

}  // namespace

S3BytesBody S3BytesBody::borrowing(std::string_view data) {
    S3BytesBody body{std::string()};
    body.borrowed_ = data;
    return body;
}

// Hashes the bytes directly, not through read(), and resets the position so that the next read
// starts at the first byte.
S3Result<std::string> S3BytesBody::payload_sha256() {
    pos_ = 0;
    return sha256_hex(bytes());
}

S3Result<void> S3BytesBody::rewind() {
    pos_ = 0;
    return {};
}

S3Result<std::size_t> S3BytesBody::read(char* buf, std::size_t n) {
    const std::string_view data = bytes();
    // `pos_` grows by at most what is left, so the subtraction cannot wrap. Ten bytes read four at
    // a time give 4, 4, 2 and then 0.
    std::size_t take = std::min(n, data.size() - pos_);
    std::memcpy(buf, data.data() + pos_, take);
    pos_ += take;
    return take;
}

// Only a regular file has a size that can be fixed up front; a directory, for instance, is refused
// with EINVAL.
S3Result<S3FileBody> S3FileBody::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_failure("open", errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        return std::unexpected(io_failure("stat", err));
    }
    return S3FileBody(fd, static_cast<std::uint64_t>(st.st_size));
}

// The source is left with -1, so just one object closes the descriptor.
S3FileBody::S3FileBody(S3FileBody&& other) noexcept
    : S3RequestBody(other), fd_(std::exchange(other.fd_, -1)), size_(other.size_), sent_(other.sent_) {}

S3FileBody& S3FileBody::operator=(S3FileBody&& other) noexcept {
    if (this != &other) {
        S3RequestBody::operator=(other);
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        sent_ = other.sent_;
    }
    return *this;
}

S3FileBody::~S3FileBody() {
    if (fd_ >= 0) ::close(fd_);
}

S3Result<std::string> S3FileBody::payload_sha256() {
    if (auto r = rewind(); !r) return std::unexpected(r.error());
    Sha256Hasher hasher;
    auto buf = std::make_unique_for_overwrite<char[]>(hash_buffer_size);
    for (;;) {
        auto n = read(buf.get(), hash_buffer_size);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        hasher.update(std::string_view(buf.get(), *n));
    }
    // The hashing pass has used up the file; without this the next read would report the end at
    // once.
    if (auto r = rewind(); !r) return std::unexpected(r.error());
    return to_hex_lower(hasher.finish());
}

S3Result<void> S3FileBody::rewind() {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return std::unexpected(io_failure("seek", errno));
    // Reset only after the seek succeeded, so the count and the file offset stay in step.
    sent_ = 0;
    return {};
}

S3Result<std::size_t> S3FileBody::read(char* buf, std::size_t n) {
    // Never more than the length measured at open: that length is what was announced.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - sent_));
    // Must come before the system call: a zero-length read returns 0, which below means a file
    // that ended early.
    if (want == 0) return std::size_t{0};
    for (;;) {
        ssize_t got = ::read(fd_, buf, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(io_failure("read", errno));
        // The length was announced: a file that shrank since it was measured
        // would leave the store waiting for bytes that never come.
        if (got == 0)
            return std::unexpected(
                make_s3_error(S3FailureKind::io_error, "read: the file ended before its measured length"));
        // Counts what arrived, not what was asked for, as a read may return less.
        sent_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
}

}  // namespace tovik
