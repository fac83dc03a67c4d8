#include "files/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace tovik {

Result<std::optional<ExclusiveFileLock>> ExclusiveFileLock::try_lock(const std::filesystem::path& path) {
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return fail(Error::from_errno(errno));
    UniqueFd fd(raw);
    // flock locks belong to the open file: a second opening in this same
    // process is refused too, unlike record locks.
    int rc = -1;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return std::optional<ExclusiveFileLock>(ExclusiveFileLock(std::move(fd)));
    if (errno == EWOULDBLOCK) return std::optional<ExclusiveFileLock>{};
    return fail(Error::from_errno(errno));
}

void ExclusiveFileLock::release() { (void)fd_.close(); }

}  // namespace tovik
