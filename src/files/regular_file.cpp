#include "files/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tovik {

namespace {

// Someone may change the entry between a look and an open; after a few
// rounds of that the creation gives up with "File exists".
constexpr int max_attempts = 4;

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool is_sole_regular_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

enum class Emptied { yes, entry_changed };

// Opens the regular file that a look found at `path` and empties it, unless
// what the open reached is no longer that file alone. Never truncates another
// file: the content goes only once the descriptor shows the same file.
Result<Emptied> empty_in_place(const std::filesystem::path& path, const struct stat& seen, UniqueFd& out) {
    const int raw = open_retrying(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) {
        // Gone, or replaced by a link or a FIFO without a reader since the look.
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return Emptied::entry_changed;
        return fail(Error::from_errno(errno));
    }
    UniqueFd fd(raw);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return fail(Error::from_errno(errno));
    if (!is_sole_regular_file(opened) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
        return Emptied::entry_changed;
    if (::ftruncate(fd.get(), 0) != 0) return fail(Error::from_errno(errno));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(Error::from_errno(errno));
    out = std::move(fd);
    return Emptied::yes;
}

}  // namespace

Result<UniqueFd> create_regular_file(const std::filesystem::path& path, mode_t mode) {
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) == 0) {
            if (S_ISDIR(entry.st_mode)) return fail(Error::from_errno(EISDIR));
            if (is_sole_regular_file(entry)) {
                UniqueFd fd;
                auto emptied = empty_in_place(path, entry, fd);
                if (!emptied) return fail(std::move(emptied.error()));
                if (*emptied == Emptied::yes) return fd;
                continue;
            }
            // The entry itself goes, not what it leads to.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error::from_errno(errno));
        } else if (errno != ENOENT) {
            return fail(Error::from_errno(errno));
        }
        const int raw = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (raw >= 0) return UniqueFd(raw);
        if (errno != EEXIST) return fail(Error::from_errno(errno));
    }
    return fail(Error::from_errno(EEXIST));
}

}  // namespace tovik
