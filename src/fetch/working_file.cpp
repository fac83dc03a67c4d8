#include "fetch/working_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovik {

namespace {
constexpr mode_t kFileMode = 0644;
constexpr std::size_t kBufferBytes = 256 * 1024;

}  // namespace

Result<WorkingFile> WorkingFile::create(const std::filesystem::path& path) {
    auto fd = create_file_no_follow(path, kFileMode);
    if (!fd) return fail(std::move(fd.error()));
    return WorkingFile(std::move(*fd));
}

Result<WorkingFile> WorkingFile::open_for_append(const std::filesystem::path& path) {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(Error::from_errno(errno));
    return WorkingFile(UniqueFd(fd));
}

Result<void> WorkingFile::flush() {
    if (buffer_.empty()) return {};
    auto written = write_all(fd_.get(), buffer_);
    buffer_.clear();
    return written;
}

Result<void> WorkingFile::write(std::string_view bytes) {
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
        const int err = errno;
        close();
        return fail(Error::from_errno(err));
    }
    return fd_.close();
}

void WorkingFile::close() {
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
    if (durability == DownloadDurability::durable) sync_folder(to.parent_path());
    return {};
}

}  // namespace tovik
