/*
 * Appends arriving bytes to one open file through a memory buffer and, when a digest was asked
 * for, feeds the same bytes to a SHA-256 hasher. A file reopened for append has its present
 * content hashed first, so that the digest covers the whole file. Any number of writes may follow,
 * then one finish, or close after a failure. Renaming to the final name is a separate step that
 * belongs after a successful finish.
 */
#include "fetch/working_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "files/regular_file.hpp"

namespace tovik {

namespace {
constexpr mode_t kFileMode = 0644;
constexpr std::size_t kBufferBytes = 256 * 1024;

Error replaced_since_looked() { return Error("文件在检查后被替换"); }

}  // namespace

WorkingFile::WorkingFile(UniqueFd fd, DigestWhileWriting digest) : fd_(std::move(fd)) {
    if (digest == DigestWhileWriting::yes) hasher_ = std::make_unique<Sha256Hasher>();
}

Result<WorkingFile> WorkingFile::create(const std::filesystem::path& path, DigestWhileWriting digest) {
    auto fd = create_regular_file(path, kFileMode);
    if (!fd) return fail(std::move(fd.error()));
    return WorkingFile(std::move(*fd), digest);
}

Result<WorkingFile> WorkingFile::open_for_append(const std::filesystem::path& path, DigestWhileWriting digest) {
    // Hashing the bytes already there needs read access; without a digest write access is enough.
    const int access = digest == DigestWhileWriting::yes ? O_RDWR : O_WRONLY;
    int raw;
    do raw = ::open(path.c_str(), access | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (raw < 0 && errno == EINTR);
    // A FIFO without a reader put at the name since the look is not waited for.
    if (raw < 0 && errno == ENXIO) return fail(replaced_since_looked());
    if (raw < 0) return fail(Error::from_errno(errno));
    UniqueFd fd(raw);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return fail(Error::from_errno(errno));
    // Only a file that nothing else names is continued: never a file elsewhere
    // that a hard link put here, nor anything that is no regular file.
    if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1) return fail(replaced_since_looked());
    // O_NONBLOCK was there for the open alone and is cleared before any content is read or
    // written.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(Error::from_errno(errno));
    WorkingFile file(std::move(fd), digest);
    if (auto hashed = file.hash_existing_content(); !hashed) return fail(std::move(hashed.error()));
    return file;
}

Result<void> WorkingFile::hash_existing_content() {
    if (!hasher_) return {};
    std::vector<unsigned char> block(kBufferBytes);
    for (;;) {
        // hashed_bytes_ doubles as the read offset. A file of 600 KiB is read as 256, 256 and 88
        // KiB when no read is short, and the next read returns 0 and ends the loop.
        const ssize_t n = ::pread(fd_.get(), block.data(), block.size(), static_cast<off_t>(hashed_bytes_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::from_errno(errno));
        if (n == 0) return {};
        hasher_->update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
        hashed_bytes_ += static_cast<std::uint64_t>(n);
    }
}

Result<void> WorkingFile::flush() {
    if (buffer_.empty()) return {};
    auto written = write_all(fd_.get(), buffer_);
    // Emptied even when the write failed: part of it may be on disk already, and the flush in a
    // later close would append those bytes twice.
    buffer_.clear();
    return written;
}

Result<void> WorkingFile::write(std::string_view bytes) {
    if (hasher_) {
        hasher_->update(bytes);
        hashed_bytes_ += bytes.size();
    }
    // With 200 KiB buffered, a piece of 100 KiB does not fit, so the buffer is flushed and then
    // holds only the new piece. The flush comes first also for a large piece written directly,
    // which keeps the bytes in order.
    if (buffer_.size() + bytes.size() > kBufferBytes) {
        if (auto r = flush(); !r) return r;
        if (bytes.size() >= kBufferBytes) return write_all(fd_.get(), bytes);
    }
    if (buffer_.capacity() < kBufferBytes) buffer_.reserve(kBufferBytes);
    buffer_.append(bytes);
    return {};
}

Result<void> WorkingFile::finish(DownloadDurability durability) {
    if (auto r = flush(); !r) {
        close();
        return r;
    }
    if (durability == DownloadDurability::durable && ::fsync(fd_.get()) != 0) {
        // Kept before close, whose own system calls may change errno.
        const int err = errno;
        close();
        return fail(Error::from_errno(err));
    }
    if (auto closed = fd_.close(); !closed) return closed;
    // Set only once the file is flushed and closed, so a failed finish leaves no digest.
    if (hasher_) digest_ = ContentDigest{hashed_bytes_, to_hex_lower(hasher_->finish())};
    return {};
}

void WorkingFile::close() {
    // Makes a second close, or one after finish, do nothing.
    if (!fd_.valid()) return;
    (void)flush();
    (void)fd_.close();
}

std::optional<std::uint64_t> existing_file_size(const std::filesystem::path& path) {
    auto size = file_size_of(path);
    if (!size) return std::nullopt;
    return *size;
}

Result<void> rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to,
                               DownloadDurability durability) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(Error::from_errno(errno));
    // The new name is an entry of the folder, so flushing the file alone would not cover it.
    if (durability == DownloadDurability::durable) sync_folder(to.parent_path());
    return {};
}

}  // namespace tovik
