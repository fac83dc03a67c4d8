/*
 * Creates files and folders under names that may be taken, removing the old entry so that nothing
 * is written through it. The two copy functions share one block loop: copy_to_fresh_file makes its
 * own destination and removes it on failure, while copy_into_open_file fills a descriptor that
 * stays open and belongs to the caller. Both set the source's permission bits after the content
 * and then sync.
 */
#include "files/fresh_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/text_format.hpp"
#include "files/file_error_context.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// Removes whatever is at `path` without following a link there; an entry
// that is already gone is no failure.
Result<void> remove_entry(const fs::path& path) {
    std::error_code ec;
    // A folder at the name goes with everything in it, so the path must be one whose content may
    // be lost.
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
        // The first EEXIST leads to a removal and a second try; another one is returned, so an
        // entry that keeps reappearing cannot hold the loop forever.
        if (err != EEXIST || attempt > 0) return fail(Error::from_errno(err));
        if (auto removed = remove_entry(path); !removed) return fail(std::move(removed.error()));
    }
}

// Copies what `from` holds to `to`; a failure comes back with the side it
// happened on.
enum class CopySide { source, destination };
std::expected<void, std::pair<CopySide, Error>> copy_content(int from, int to) {
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        auto n = read_some(from, buffer);
        if (!n) return std::unexpected(std::pair{CopySide::source, std::move(n.error())});
        // Zero bytes mean the end of the source. A file of 150000 bytes takes reads of 65536,
        // 65536 and 18928 when none is short, then this one.
        if (*n == 0) return {};
        if (auto written = write_all(to, std::span<const unsigned char>(buffer).first(*n)); !written)
            return std::unexpected(std::pair{CopySide::destination, std::move(written.error())});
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
    // Only the owner has access until the content is complete. The source is opened before this,
    // so one that cannot be read leaves an existing destination untouched.
    auto out = create_fresh_file(destination, 0600);
    if (!out) return fail(std::move(out.error()));
    Result<void> copied;
    if (auto content = copy_content(in->get(), out->get()); !content) copied = fail(std::move(content.error().second));
    // Unlike the mode given to open, fchmod is not reduced by the umask: a source with 0755 gives
    // a copy with 0755. Each step from here runs only if those before it succeeded, so the first
    // error is the one returned.
    if (copied && ::fchmod(out->get(), source_info.st_mode & 07777) != 0) copied = fail(Error::from_errno(errno));
    if (copied && ::fsync(out->get()) != 0) copied = fail(Error::from_errno(errno));
    // The result counts, since some file systems report a failed write only at close.
    if (copied) copied = out->close();
    if (!copied) {
        ::unlink(destination.c_str());
        return copied;
    }
    return {};
}

// Nothing here truncates the file, so older bytes past the copied length would stay. The
// destination path serves only the error text.
Result<void> copy_into_open_file(const fs::path& source, int destination_fd, const fs::path& destination) {
    auto in = open_for_reading(source);
    if (!in) return fail(wrap_error_open_file(std::move(in.error()), source));
    auto writing_failed = [&](Error cause) {
        return fail(std::move(cause).context(format_text("写入 {} 失败", destination)));
    };
    struct stat source_info{};
    if (::fstat(in->get(), &source_info) != 0) return fail(wrap_error_read_file(Error::from_errno(errno), source));
    if (auto content = copy_content(in->get(), destination_fd); !content) {
        auto& [side, cause] = content.error();
        if (side == CopySide::source) return fail(wrap_error_read_file(std::move(cause), source));
        return writing_failed(std::move(cause));
    }
    // The mode is set before the sync so that the sync covers it as well.
    if (::fchmod(destination_fd, source_info.st_mode & 07777) != 0 || ::fsync(destination_fd) != 0)
        return writing_failed(Error::from_errno(errno));
    return {};
}

}  // namespace tovik
