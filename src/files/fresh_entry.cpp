#include "files/fresh_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tovik {

namespace fs = std::filesystem;

namespace {

// Removes whatever is at `path` without following a link there; an entry
// that is already gone is no failure.
Result<void> remove_entry(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(Error::from_error_code(ec));
    return {};
}

// Runs `create` (a system call that fails with EEXIST when the name is
// taken) and, when the name is taken, once more after removing the entry.
template <class Create>
Result<int> create_once_more(const fs::path& path, Create create) {
    for (int attempt = 0;; ++attempt) {
        int result;
        do result = create();
        while (result < 0 && errno == EINTR);
        if (result >= 0) return result;
        const int err = errno;
        if (err != EEXIST || attempt > 0) return fail(Error::from_errno(err));
        if (auto removed = remove_entry(path); !removed) return fail(std::move(removed.error()));
    }
}

Result<void> copy_content(int from, int to) {
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        auto n = read_some(from, buffer);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) return {};
        if (auto written = write_all(to, std::span<const unsigned char>(buffer).first(*n)); !written) return written;
    }
}

}  // namespace

Result<UniqueFd> create_fresh_file(const fs::path& path, mode_t mode) {
    auto fd = create_once_more(
        path, [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); });
    if (!fd) return fail(std::move(fd.error()));
    return UniqueFd(*fd);
}

Result<void> create_fresh_directory(const fs::path& path, mode_t mode) {
    auto made = create_once_more(path, [&] { return ::mkdir(path.c_str(), mode); });
    if (!made) return fail(std::move(made.error()));
    return {};
}

Result<void> copy_to_fresh_file(const fs::path& source, const fs::path& destination) {
    auto in = open_for_reading(source);
    if (!in) return fail(std::move(in.error()));
    struct stat source_info{};
    if (::fstat(in->get(), &source_info) != 0) return fail(Error::from_errno(errno));
    auto out = create_fresh_file(destination, 0600);
    if (!out) return fail(std::move(out.error()));
    auto copied = copy_content(in->get(), out->get());
    if (copied && ::fchmod(out->get(), source_info.st_mode & 07777) != 0) copied = fail(Error::from_errno(errno));
    if (copied && ::fsync(out->get()) != 0) copied = fail(Error::from_errno(errno));
    if (copied) copied = out->close();
    if (!copied) {
        ::unlink(destination.c_str());
        return copied;
    }
    return {};
}

}  // namespace tovik
