/*
 * Reads whole UTF-8 files and replaces files through a temporary sibling. write_file_replacing
 * resolves a symbolic link, opens a fresh temporary file beside the real target, copies the old
 * permissions, writes, syncs, closes and only then renames. Each failure on the way removes the
 * temporary file and returns the system's error.
 */
#include "utils/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "utils/unicode_text.hpp"

namespace tovik {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::from_errno(errno));
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(Error::from_errno(err));
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked once at the end, since a read may stop in the middle of a character.
    if (!is_valid_utf8(content)) return fail("stream did not contain valid UTF-8");
    return content;
}

namespace {

// A name beside the target that no other writer uses at the same time.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    // The process id separates processes and the counter separates calls within one, threads
    // included: for a.txt, process 42 first makes .a.txt.tmp-42-0, then .a.txt.tmp-42-1.
    static std::atomic<unsigned> counter{0};
    std::string name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1));
    return path.parent_path() / name;
}

Result<void> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::from_errno(errno));
        }
        // write may take fewer bytes than offered; the rest goes out in the next round.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A symbolic link is written through, as an in-place write would: the file it
// leads to is replaced and the link stays.
std::filesystem::path written_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

}  // namespace

Result<void> write_file_replacing(const std::filesystem::path& link_or_file, std::string_view content) {
    // Resolved first, so that the temporary file lies beside the real file and not beside the
    // link; rename cannot cross file systems.
    const std::filesystem::path path = written_file(link_or_file);
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporary_sibling(path);
        // O_EXCL refuses a name that already exists, such as a leftover of an earlier process with
        // the same id; the loop then tries the next counter value.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return fail(Error::from_errno(errno));
    }
    if (fd < 0) return fail(Error::from_errno(EEXIST));

    // Takes the error number as an argument, so it is captured before close and unlink can change
    // errno.
    auto give_up = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(Error::from_errno(err));
    };
    struct stat existing {};
    // A new file keeps the mode that 0666 and the umask gave it; an existing one passes its
    // permission bits on, since the rename would otherwise lose them.
    if (::stat(path.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0) return give_up(errno);
    if (auto written = write_all(fd, content); !written) {
        ::close(fd);
        ::unlink(temp.c_str());
        return written;
    }
    if (::fsync(fd) != 0) return give_up(errno);
    // The descriptor is not closed again after a failed close, so give_up cannot be used from here
    // on.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(Error::from_errno(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(Error::from_errno(err));
    }
    return {};
}

}  // namespace tovik
